// What the desktop media-player interface tells about the player: the
// status and the current file, as one copyable snapshot, taken from the
// player's status report (what the file says of its track, as the player's
// opening of it read it), and the file URI conversions of its "xesam:url"
// and OpenUri.
//
// Plain values and free functions; no thread rules of their own.
#pragma once

#include "PlayerProtocol.h"
#include "kernel/SupportDefs.h"
#include "storage/EntryRef.h"
#include "storage/FileUri.h"

class BMessage;

#include <string>
#include <vector>

namespace quibo
{

// The track id when no file is attached (the value the interface reserves).
extern const char* const kMprisNoTrack;

struct MprisSnapshot {
	uint32 status = PlayerProtocol::kEmpty; // as the player reports it
	bool hasTrack = false;
	entry_ref ref;
	std::string trackId = kMprisNoTrack; // an object path
	int64 length = 0;                    // microseconds
	std::string title;                   // the file's name when it has no title
	std::vector<std::string> artists;
	std::string url;
	std::string album; // "" when the file names none, as the others below
	std::vector<std::string> albumArtists;
	std::vector<std::string> genres;
	int32 trackNumber = 0; // 0 when the file names none
	int32 discNumber = 0;
	std::string artUrl;      // the track's picture (MprisCover.h), "" for none
	bool artPending = false; // while it is being looked for
	// What the playlist allows, as the application last told.
	bool canPlay = false;
	bool canPause = false;
	bool canGoNext = false;
	bool canGoPrevious = false;
	double rate = 1; // the speed, as the player reports it
	// The modes, as the application last told: QuiboCommands' kRepeatField
	// values, and shuffle.
	int32 repeat = 0;
	bool shuffle = false;
};

// "None", "Track" or "Playlist" for a repeat mode, and back (false for a
// name the interface does not have).
const char* mpris_loop_status(int32 repeat);
bool mpris_repeat_for_loop_status(const char* status, int32* repeat);

// "Playing", "Paused" or "Stopped" for a player status code.
const char* mpris_playback_status(uint32 status);

// The absolute path of a ref from its resolution data.
std::string path_for_ref(const entry_ref& ref);

// text with each byte that begins no valid UTF-8 character (and NUL)
// replaced by U+FFFD.
std::string valid_utf8(const std::string& text);

// The track as a player's status report with a file tells it
// (PlayerProtocol::kStatusReport): everything but the track id, the
// picture and what the playlist allows. False without a file.
bool track_from_report(const BMessage* report, MprisSnapshot* snapshot);

} // namespace quibo
