// The two interfaces as the bus sees them: their methods, signals and
// properties, each to its handler (MprisMethods.cpp, MprisProperties.cpp).
#include "MprisBus.h"

namespace quibo
{

// Every property here is marked constant, so clients may keep the value they read once, and all
// share one getter. Raise goes to Command, whose table has no row for it: the call gets an empty
// reply and no command is posted.
const sd_bus_vtable* MprisBus::RootVTable()
{
	// Static because sd-bus keeps a pointer to the table instead of copying it. The 0 after each
	// getter is an offset added to the registered user data, so handlers receive that pointer
	// unchanged.
	static const sd_bus_vtable vtable[] = {
	        SD_BUS_VTABLE_START(0),
	        SD_BUS_METHOD("Raise", "", "", Command, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("Quit", "", "", Quit, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_PROPERTY("Identity", "s", GetRootProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_PROPERTY("DesktopEntry", "s", GetRootProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_PROPERTY("CanQuit", "b", GetRootProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_PROPERTY("CanRaise", "b", GetRootProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_PROPERTY("HasTrackList", "b", GetRootProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_PROPERTY("SupportedUriSchemes", "as", GetRootProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_PROPERTY("SupportedMimeTypes", "as", GetRootProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_VTABLE_END,
	};
	return vtable;
}

// The properties marked as emitting a change are those clients may keep until a signal comes, so a
// new one needs its announcement as well. The names that changed_properties returns must match
// entries here letter for letter. Position carries no such flag: clients have to read it when they
// need it.
const sd_bus_vtable* MprisBus::PlayerVTable()
{
	// sd-bus checks a call against the signature given here before it runs the handler, so "ox"
	// for SetPosition must agree with what the handler reads. The unprivileged flag on methods and
	// writable properties opens them to ordinary callers; without it sd-bus applies its own
	// privilege check. LoopStatus and Shuffle share GetModeProperty, which answers any name but
	// LoopStatus with the shuffle flag, so another property sent there needs its own branch.
	static const sd_bus_vtable vtable[] = {
	        SD_BUS_VTABLE_START(0),
	        SD_BUS_METHOD("PlayPause", "", "", Command, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("Play", "", "", Play, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("Pause", "", "", Pause, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("Stop", "", "", Command, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("Next", "", "", Command, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("Previous", "", "", Command, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("Seek", "x", "", Seek, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("SetPosition", "ox", "", SetPosition, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("OpenUri", "s", "", OpenUri, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_SIGNAL("Seeked", "x", 0),
	        SD_BUS_PROPERTY("PlaybackStatus", "s", GetPlayerProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
	        SD_BUS_PROPERTY("Metadata", "a{sv}", GetPlayerProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
	        SD_BUS_PROPERTY("CanSeek", "b", GetPlayerProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
	        SD_BUS_WRITABLE_PROPERTY("Volume", "d", GetPlayerProperty, SetVolume, 0,
	                                 SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE |
	                                         SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_PROPERTY("Position", "x", GetPlayerProperty, 0, 0),
	        SD_BUS_WRITABLE_PROPERTY("Rate", "d", GetPlayerProperty, SetRate, 0,
	                                 SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE |
	                                         SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_PROPERTY("MinimumRate", "d", GetPlayerProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_PROPERTY("MaximumRate", "d", GetPlayerProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_PROPERTY("CanGoNext", "b", GetPlayerProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
	        SD_BUS_PROPERTY("CanGoPrevious", "b", GetPlayerProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
	        SD_BUS_PROPERTY("CanPlay", "b", GetPlayerProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
	        SD_BUS_PROPERTY("CanPause", "b", GetPlayerProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
	        SD_BUS_PROPERTY("CanControl", "b", GetPlayerProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_WRITABLE_PROPERTY("LoopStatus", "s", GetModeProperty, SetLoopStatus, 0,
	                                 SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE |
	                                         SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_WRITABLE_PROPERTY("Shuffle", "b", GetModeProperty, SetShuffle, 0,
	                                 SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE |
	                                         SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_VTABLE_END,
	};
	// The end entry closes the table; sd-bus walks up to it, as no length is passed.
	return vtable;
}

} // namespace quibo
