// The repeat and shuffle modes on the desktop interface: LoopStatus and
// Shuffle show what the application last told (MprisSnapshot), and setting
// them posts the modes' commands with the value to the application, which
// tells the new state back; the change signal comes with it.
#include "MprisBus.h"
#include "QuiboCommands.h"
#include "app/Message.h"

#include <cstring>

namespace quibo
{

namespace
{

const struct {
	int32 repeat;
	const char* status;
} kLoopStatuses[] = {
        {QuiboCommands::kRepeatOff, "None"},
        {QuiboCommands::kRepeatOne, "Track"},
        {QuiboCommands::kRepeatList, "Playlist"},
};

// Bounded as every post of the bus thread is.
const bigtime_t kPostTimeout = 1000000;

} // namespace

const char* mpris_loop_status(int32 repeat)
{
	for (const auto& entry : kLoopStatuses) {
		if (entry.repeat == repeat)
			return entry.status;
	}
	return "None";
}

bool mpris_repeat_for_loop_status(const char* status, int32* repeat)
{
	for (const auto& entry : kLoopStatuses) {
		if (strcmp(entry.status, status) == 0) {
			*repeat = entry.repeat;
			return true;
		}
	}
	return false;
}

int MprisBus::GetModeProperty(sd_bus*, const char*, const char*, const char* property,
                              sd_bus_message* reply, void* data, sd_bus_error*)
{
	const MprisSnapshot& shown = static_cast<MprisBus*>(data)->fShown;
	if (strcmp(property, "LoopStatus") == 0)
		return sd_bus_message_append(reply, "s", mpris_loop_status(shown.repeat));
	return sd_bus_message_append(reply, "b", int(shown.shuffle));
}

int MprisBus::SetLoopStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* value,
                            void* data, sd_bus_error* error)
{
	const char* status = nullptr;
	int r = sd_bus_message_read(value, "s", &status);
	if (r < 0)
		return r;
	int32 repeat = 0;
	if (!mpris_repeat_for_loop_status(status, &repeat))
		return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
		                         "loop status %s: None, Track or Playlist", status);
	BMessage command(QuiboCommands::kRepeat);
	command.AddInt32(QuiboCommands::kRepeatField, repeat);
	static_cast<MprisBus*>(data)->fSetup.application.SendMessage(
	        &command, static_cast<BHandler*>(nullptr), kPostTimeout);
	return 0;
}

int MprisBus::SetShuffle(sd_bus*, const char*, const char*, const char*, sd_bus_message* value,
                         void* data, sd_bus_error*)
{
	int shuffle = 0;
	int r = sd_bus_message_read(value, "b", &shuffle);
	if (r < 0)
		return r;
	BMessage command(QuiboCommands::kShuffleMode);
	command.AddBool(QuiboCommands::kShuffleField, shuffle != 0);
	static_cast<MprisBus*>(data)->fSetup.application.SendMessage(
	        &command, static_cast<BHandler*>(nullptr), kPostTimeout);
	return 0;
}

} // namespace quibo
