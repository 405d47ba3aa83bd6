// The properties: what a reader of the bus is answered, from the state
// last announced, and the two that are written (Rate, Volume).
#include "MprisBus.h"
#include "MprisDesktopEntry.h"
#include "MprisWire.h"
#include "QuiboCommands.h"
#include "app/Message.h"
#include "media/TimeStretch.h"
#include "media/output/StreamVolume.h"

#include <cstring>
#include <iterator>

namespace quibo
{

namespace
{

// One "{sv}" entry of a dictionary whose value is a plain basic type.
template <typename T>
int AppendEntry(sd_bus_message* reply, const char* key, const char* type, T value)
{
	// An entry is a variant inside a dict entry, and sd-bus wants containers closed in the reverse
	// of the order they were opened. r carries the first negative error through to the end: once
	// it is set, the later steps are skipped and that error is returned.
	int r = sd_bus_message_open_container(reply, 'e', "sv");
	if (r >= 0)
		r = sd_bus_message_append(reply, "s", key);
	if (r >= 0)
		r = sd_bus_message_open_container(reply, 'v', type);
	if (r >= 0)
		r = sd_bus_message_append(reply, type, value);
	if (r >= 0)
		r = sd_bus_message_close_container(reply);
	return r < 0 ? r : sd_bus_message_close_container(reply);
}

// One "{sv}" entry whose value is a list of texts; none for an empty list.
int AppendListEntry(sd_bus_message* reply, const char* key, const std::vector<std::string>& values)
{
	// Returning 0 counts as success, so the caller goes on with its dictionary and the key is
	// simply absent.
	if (values.empty())
		return 0;
	int r = sd_bus_message_open_container(reply, 'e', "sv");
	if (r >= 0)
		r = sd_bus_message_append(reply, "s", key);
	if (r >= 0)
		r = sd_bus_message_open_container(reply, 'v', "as");
	if (r >= 0)
		r = append_string_array(reply, values);
	if (r >= 0)
		r = sd_bus_message_close_container(reply);
	return r < 0 ? r : sd_bus_message_close_container(reply);
}

// The list is built on the first call and lives until the program ends, which is why a reference
// to it can be handed out.
const std::vector<std::string>& DesktopMimeTypes()
{
	static const std::vector<std::string> types(std::begin(kDesktopMimeTypes),
	                                            std::end(kDesktopMimeTypes));
	return types;
}

} // namespace

// An empty list still opens and closes its container and so gives a valid empty array; leaving a
// key out altogether is the choice of AppendListEntry.
int append_string_array(sd_bus_message* reply, const std::vector<std::string>& values)
{
	int r = sd_bus_message_open_container(reply, 'a', "s");
	for (size_t i = 0; r >= 0 && i < values.size(); i++)
		r = sd_bus_message_append(reply, "s", values[i].c_str());
	return r < 0 ? r : sd_bus_message_close_container(reply);
}

// Writes one whole a{sv} value, to which r applies as in AppendEntry: after a failed step nothing
// more is appended. The casts to int64_t and int32_t matter, because sd_bus_message_append takes
// variadic arguments and reads exactly the width that "x" or "i" names.
int append_metadata(sd_bus_message* reply, const MprisSnapshot& snapshot)
{
	int r = sd_bus_message_open_container(reply, 'a', "{sv}");
	if (r >= 0)
		r = AppendEntry(reply, "mpris:trackid", "o", snapshot.trackId.c_str());
	// Without a track the dictionary holds the track id alone, which is kMprisNoTrack in a
	// snapshot that nobody gave another.
	if (snapshot.hasTrack) {
		if (r >= 0)
			r = AppendEntry(reply, "mpris:length", "x", int64_t(snapshot.length));
		if (r >= 0)
			r = AppendEntry(reply, "xesam:title", "s", snapshot.title.c_str());
		if (r >= 0)
			r = AppendEntry(reply, "xesam:url", "s", snapshot.url.c_str());
		if (r >= 0 && !snapshot.album.empty())
			r = AppendEntry(reply, "xesam:album", "s", snapshot.album.c_str());
		// 0 means that the file names no number, so the key is left out rather than sent as track
		// 0. The disc number follows the same rule.
		if (r >= 0 && snapshot.trackNumber > 0)
			r = AppendEntry(reply, "xesam:trackNumber", "i", int32_t(snapshot.trackNumber));
		if (r >= 0 && snapshot.discNumber > 0)
			r = AppendEntry(reply, "xesam:discNumber", "i", int32_t(snapshot.discNumber));
		if (r >= 0 && !snapshot.artUrl.empty())
			r = AppendEntry(reply, "mpris:artUrl", "s", snapshot.artUrl.c_str());
		if (r >= 0)
			r = AppendListEntry(reply, "xesam:artist", snapshot.artists);
		if (r >= 0)
			r = AppendListEntry(reply, "xesam:albumArtist", snapshot.albumArtists);
		if (r >= 0)
			r = AppendListEntry(reply, "xesam:genre", snapshot.genres);
	}
	return r < 0 ? r : sd_bus_message_close_container(reply);
}

int MprisBus::GetRootProperty(sd_bus*, const char*, const char*, const char* property,
                              sd_bus_message* reply, void*, sd_bus_error*)
{
	// The names are compared one after the other, and a name that matches none of them reaches the
	// last line and is answered false. A property added to the interface with another type or
	// value needs its own test above that line.
	if (strcmp(property, "Identity") == 0)
		return sd_bus_message_append(reply, "s", kDesktopName);
	if (strcmp(property, "DesktopEntry") == 0)
		return sd_bus_message_append(reply, "s", "QuiboKeyboardPlayer");
	if (strcmp(property, "CanQuit") == 0)
		return sd_bus_message_append(reply, "b", 1);
	if (strcmp(property, "SupportedUriSchemes") == 0)
		return append_string_array(reply, {"file"});
	if (strcmp(property, "SupportedMimeTypes") == 0)
		return append_string_array(reply, DesktopMimeTypes());
	// CanRaise, HasTrackList
	return sd_bus_message_append(reply, "b", 0);
}

int MprisBus::GetPlayerProperty(sd_bus*, const char*, const char*, const char* property,
                                sd_bus_message* reply, void* data, sd_bus_error*)
{
	// The user data pointer is the MprisBus itself; this handler is static and has no object of
	// its own.
	MprisBus* self = mpris_bus(data);
	// What was announced, so that a reader never sees a state that the
	// signals skipped.
	const MprisSnapshot& shown = self->fShown;
	if (strcmp(property, "PlaybackStatus") == 0)
		return sd_bus_message_append(reply, "s", mpris_playback_status(shown.status));
	if (strcmp(property, "Metadata") == 0)
		return append_metadata(reply, shown);
	// The bus type "b" is read from the variadic arguments as an int, hence the conversion here
	// and for the flags below.
	if (strcmp(property, "CanSeek") == 0)
		return sd_bus_message_append(reply, "b", int(can_seek(shown)));
	// The four plain booleans share one answer, so they are looked up in a table built from the
	// announced state on each call.
	const struct {
		const char* name;
		bool value;
	} flags[] = {
	        {"CanPlay", shown.canPlay},
	        {"CanPause", shown.canPause},
	        {"CanGoNext", shown.canGoNext},
	        {"CanGoPrevious", shown.canGoPrevious},
	};
	for (const auto& flag : flags) {
		if (strcmp(property, flag.name) == 0)
			return sd_bus_message_append(reply, "b", int(flag.value));
	}
	if (strcmp(property, "Volume") == 0)
		return sd_bus_message_append(reply, "d", StreamVolume::Get());
	// Unlike the properties taken from the snapshot, this one asks the player, and the bus thread
	// waits for it within kMprisPositionTimeout for each of delivery and reply. If that fails,
	// PlayerPosition answers with its own estimate.
	if (strcmp(property, "Position") == 0)
		return sd_bus_message_append(reply, "x", int64_t(self->PlayerPosition()));
	if (strcmp(property, "Rate") == 0)
		return sd_bus_message_append(reply, "d", shown.rate);
	if (strcmp(property, "MinimumRate") == 0)
		return sd_bus_message_append(reply, "d", kMinimumRate);
	if (strcmp(property, "MaximumRate") == 0)
		return sd_bus_message_append(reply, "d", kMaximumRate);
	// CanControl: the commands always answer, if only with "playlist is
	// empty".
	return sd_bus_message_append(reply, "b", 1);
}

// 0 pauses (as the interface asks); MinimumRate to MaximumRate is the
// speed, which the application keeps; any other is refused.
int MprisBus::SetRate(sd_bus*, const char*, const char*, const char*, sd_bus_message* value,
                      void* data, sd_bus_error* error)
{
	double rate = 0;
	// A negative result goes back to sd-bus, which answers the writer with an error.
	int r = sd_bus_message_read(value, "d", &rate);
	if (r < 0)
		return r;
	// This test has to come before the range check, so that 0 pauses whatever kMinimumRate is.
	if (rate == 0.0) {
		mpris_bus(data)->PostCommand(QuiboCommands::kPause);
		return 0;
	}
	// Written as a negated range so that NaN is refused too: its comparisons are all false,
	// whereas testing for below or above the limits would let it through.
	if (!(rate >= kMinimumRate && rate <= kMaximumRate))
		return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
		                         "rate %g: the speed goes from %g to %g", rate, kMinimumRate,
		                         kMaximumRate);
	// The new speed is not stored here. Rate goes on being answered from the announced state until
	// a status report of the player brings the changed value.
	BMessage message(QuiboCommands::kSetRate);
	message.AddDouble(QuiboCommands::kRateField, rate);
	mpris_bus(data)->fSetup.application.SendMessage(&message, static_cast<BHandler*>(nullptr),
	                                                kMprisPlayerTimeout);
	return 0;
}

// The player's own stream, as the desktop's sound settings show it beside
// the other programs; the volume keys move the system mixer.
int MprisBus::SetVolume(sd_bus*, const char*, const char*, const char*, sd_bus_message* value,
                        void*, sd_bus_error* error)
{
	double volume = 0;
	int r = sd_bus_message_read(value, "d", &volume);
	if (r < 0)
		return r;
	// The range of volumes is left to StreamVolume; whatever it refuses becomes an
	// invalid-arguments error that quotes the value.
	if (StreamVolume::Set(volume) != B_OK)
		return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "volume %g refused", volume);
	return 0;
}

// A static callback, with the MprisBus passed as its data pointer just as for the property
// handlers.
void MprisBus::VolumeWatched(void* data)
{
	mpris_bus(data)->VolumeChanged();
}

} // namespace quibo
