// What the desktop media-player interface tells about the player: the
// status and the current file, as one copyable snapshot, and the file URI
// conversions of its "xesam:url" and OpenUri.
//
// Plain values and free functions; no thread rules of their own.
#pragma once

#include "PlayerProtocol.h"
#include "kernel/SupportDefs.h"
#include "storage/EntryRef.h"
#include "storage/FileUri.h"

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
	std::string title;
	std::vector<std::string> artists;
	std::string url;
	std::string album;  // "" when the file names none
	std::string artUrl; // the track's picture (MprisCover.h), "" for none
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

// A text attribute of the file as the play status window reads it (stored
// attribute, else the embedded tag for "Audio:Artist" or "Audio:Album"),
// "" when there is none.
std::string text_attribute(const entry_ref& ref, const char* name);
std::string artist_attribute(const entry_ref& ref);

// Splits the text the play status window shows ("artist - title" when the
// file has both) into the title and artist when the artist is known.
void split_display_title(const std::string& shown, const std::string& artist, std::string* title,
                         std::vector<std::string>* artists);

} // namespace quibo
