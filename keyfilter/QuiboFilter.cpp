#include "QuiboFilter.h"

#include "QuiboCommands.h"
#include "QuiboSlave.h"
#include "app/AppDefs.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "input/InputDefs.h"

namespace
{

// One row per key: the command without modifiers and with Shift, Control or
// Option as the only one of the three held (0: passed on).
struct KeyRow {
	int32 key;
	uint32 plain, shift, control, option;
};

using namespace QuiboCommands;

constexpr KeyRow kKeyMap[] = {
        {B_MEDIA_PLAY_KEY, kPlay, kPlaySelection, kAddSelection, kShuffle},
        {B_MEDIA_STOP_KEY, kStop, kEject, 0, 0},
        {B_MEDIA_EJECT_KEY, kEject, 0, 0, 0},
        {B_MEDIA_PREVIOUS_KEY, kPrevious, kFirst, 0, 0},
        {B_MEDIA_NEXT_KEY, kNext, kLast, 0, 0},
        {B_MEDIA_PAUSE_KEY, kPause, 0, 0, 0},
        {B_MEDIA_FORWARD_KEY, kSeekForward, 0, 0, 0},
        {B_MEDIA_REWIND_KEY, kSeekBackward, 0, 0, 0},
        {B_MEDIA_MUTE_KEY, kMute, 0, 0, 0},
        {B_MEDIA_VOLUME_DOWN_KEY, kVolumeDown, 0, 0, 0},
        {B_MEDIA_VOLUME_UP_KEY, kVolumeUp, 0, 0, 0},
};

// When the quit request cannot be queued because the port is full, wait
// this long for room rather than leave the looper running.
constexpr bigtime_t kQuitDeliveryTimeout = 1000000;

} // namespace

QuiboFilter::QuiboFilter() : QuiboFilter(new QuiboSlave) {}

QuiboFilter::QuiboFilter(QuiboSlave* slave) : fSlave(slave)
{
	fSlave->Run();
}

QuiboFilter::~QuiboFilter()
{
	if (fSlave->PostMessage(B_QUIT_REQUESTED) != B_OK) {
		BMessage quit(B_QUIT_REQUESTED);
		BMessenger(fSlave).SendMessage(&quit, (BHandler*)nullptr, kQuitDeliveryTimeout);
	}
}

uint32 QuiboFilter::CommandFor(int32 key, int32 modifiers)
{
	if (key <= 0xFFFFF || (modifiers & B_COMMAND_KEY) != 0)
		return 0;
	const int32 held = modifiers & (B_SHIFT_KEY | B_CONTROL_KEY | B_OPTION_KEY);
	for (const KeyRow& row : kKeyMap) {
		if (row.key != key)
			continue;
		switch (held) {
		case 0:
			return row.plain;
		case B_SHIFT_KEY:
			return row.shift;
		case B_CONTROL_KEY:
			return row.control;
		case B_OPTION_KEY:
			return row.option;
		default:
			return 0;
		}
	}
	return 0;
}

filter_result QuiboFilter::Filter(BMessage* message, BList* /*outList*/)
{
	if (message->what != B_KEY_DOWN && message->what != B_UNMAPPED_KEY_DOWN)
		return B_DISPATCH_MESSAGE;
	int32 key;
	if (message->FindInt32("key", &key) != B_OK)
		return B_DISPATCH_MESSAGE;
	int32 modifiers = 0;
	message->FindInt32("modifiers", &modifiers);

	const uint32 command = CommandFor(key, modifiers);
	if (command == 0)
		return B_DISPATCH_MESSAGE;
	// A full port (the player is frozen) loses this command; the event is
	// still the player's key and stays swallowed.
	fSlave->PostMessage(command);
	return B_SKIP_MESSAGE;
}
