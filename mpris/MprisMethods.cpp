// The methods: each becomes the command code the key filter sends, posted
// to the application, or a request to the player (Seek, SetPosition).
#include "MprisBus.h"
#include "MprisWire.h"
#include "QuiboCommands.h"
#include "app/AppDefs.h"
#include "app/Message.h"
#include "storage/Entry.h"
#include "storage/RefForPath.h"

#include <cstring>

namespace quibo
{

namespace
{

// Pairs a method's name on the bus with the command it posts, so one handler can serve several
// methods.
struct CommandName {
	const char* member;
	uint32 command;
};

const CommandName kCommands[] = {
        {"PlayPause", QuiboCommands::kPlay},
        {"Stop", QuiboCommands::kStop},
        {"Next", QuiboCommands::kNext},
        {"Previous", QuiboCommands::kPrevious},
};

// The ref of an existing file (links followed), or false.
bool RefForPath(const std::string& path, entry_ref* ref)
{
	if (quibo::ref_for_path(path.c_str(), ref, true) != B_OK)
		return false;
	BEntry entry(ref);
	// A ref can name something that does not exist, and a folder has one too; both are refused.
	return entry.Exists() && entry.IsFile();
}

} // namespace

int MprisBus::Command(sd_bus_message* message, void* data, sd_bus_error*)
{
	const char* member = sd_bus_message_get_member(message);
	// The called name picks the row. A name without a row posts nothing and still gets the empty
	// reply.
	for (const CommandName& entry : kCommands) {
		if (member != nullptr && strcmp(member, entry.member) == 0)
			mpris_bus(data)->PostCommand(entry.command);
	}
	return sd_bus_reply_method_return(message, "");
}

int MprisBus::Play(sd_bus_message* message, void* data, sd_bus_error*)
{
	// PlayPause posts this same command, so Play holds it back while the player is already
	// playing.
	if (mpris_bus(data)->PlayerStatus() != PlayerProtocol::kPlaying)
		mpris_bus(data)->PostCommand(QuiboCommands::kPlay);
	return sd_bus_reply_method_return(message, "");
}

int MprisBus::Pause(sd_bus_message* message, void* data, sd_bus_error*)
{
	mpris_bus(data)->PostCommand(QuiboCommands::kPause);
	return sd_bus_reply_method_return(message, "");
}

int MprisBus::Seek(sd_bus_message* message, void* data, sd_bus_error*)
{
	int64_t offset = 0;
	int r = sd_bus_message_read(message, "x", &offset);
	if (r < 0)
		return r;
	MprisBus* self = mpris_bus(data);
	// A local copy, so the checks below all judge one state even if the player moves on.
	MprisSnapshot snapshot = self->Snapshot();
	if (snapshot.hasTrack && snapshot.status != PlayerProtocol::kEmpty) {
		int64 position = self->PlayerPosition();
		// Saturating: a hostile offset must not overflow.
		int64 target = offset > 0 && position > INT64_MAX - offset   ? INT64_MAX
		               : offset < 0 && position < INT64_MIN - offset ? 0
		                                                             : position + offset;
		// From 5000000 an offset of -8000000 gives -3000000, which becomes the start of the track.
		if (target < 0)
			target = 0;
		// At 175000000 of 180000000, an offset of 10000000 gives 185000000: past the end, so the
		// next track is asked for.
		if (target >= snapshot.length)
			self->PostCommand(QuiboCommands::kNext);
		else
			self->SeekTo(target);
	}
	return sd_bus_reply_method_return(message, "");
}

int MprisBus::SetPosition(sd_bus_message* message, void* data, sd_bus_error*)
{
	const char* track = nullptr;
	int64_t position = 0;
	int r = sd_bus_message_read(message, "ox", &track, &position);
	if (r < 0)
		return r;
	MprisBus* self = mpris_bus(data);
	MprisSnapshot snapshot = self->Snapshot();
	// The track id must still be the current one, so a call meant for the previous track does not
	// move this one. Unlike Seek, a position outside the track is not clamped: it is ignored, and
	// the caller gets the ordinary reply.
	if (snapshot.hasTrack && snapshot.status != PlayerProtocol::kEmpty &&
	    snapshot.trackId == track && position >= 0 && position < snapshot.length)
		self->SeekTo(position);
	return sd_bus_reply_method_return(message, "");
}

int MprisBus::OpenUri(sd_bus_message* message, void* data, sd_bus_error* error)
{
	const char* uri = nullptr;
	int r = sd_bus_message_read(message, "s", &uri);
	if (r < 0)
		return r;
	std::string path;
	entry_ref ref;
	// sd_bus_error_setf returns a negative code, which makes sd-bus answer with this error in
	// place of a reply.
	if (!path_for_file_uri(uri, &path))
		return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "not a local file URI: %s", uri);
	if (!RefForPath(path, &ref))
		return sd_bus_error_setf(error, SD_BUS_ERROR_FILE_NOT_FOUND, "no such file: %s",
		                         path.c_str());
	// The file travels as an ordinary "files received" message, so the application needs no
	// message of its own for the bus.
	BMessage refs(B_REFS_RECEIVED);
	refs.AddRef("refs", &ref);
	mpris_bus(data)->fSetup.application.SendMessage(&refs, static_cast<BHandler*>(nullptr),
	                                                kMprisPlayerTimeout);
	return sd_bus_reply_method_return(message, "");
}

int MprisBus::Quit(sd_bus_message* message, void* data, sd_bus_error*)
{
	// This only asks the application to quit; the handler goes on and answers the caller.
	mpris_bus(data)->PostCommand(B_QUIT_REQUESTED);
	return sd_bus_reply_method_return(message, "");
}

} // namespace quibo
