// The file collection: what one file reference stands for. An audio file
// stands for itself, a playlist file for the existing entries named on its
// lines, a saved query for the entries its query finds now, anything else
// for nothing. The kind of a file comes from its "BEOS:TYPE" attribute,
// never from its name.
//
// Playlist files are read line by line into a 1024-byte buffer; the first
// line that does not fit ends the reading. Relative lines are taken against
// the playlist file's folder, which becomes the process's current folder
// and stays so. All functions append to the caller's vector and return how
// many they appended. Called from the application's main thread only.
#pragma once

#include "kernel/Errors.h"
#include "storage/EntryRef.h"

#include <functional>
#include <string>
#include <vector>

class BMessage;
class BVolume;

int32 ExpandRef(const entry_ref& ref, std::vector<entry_ref>& out);
bool IsPlaylistFile(const entry_ref& ref);
int32 ReadPlaylistFile(const entry_ref& ref, std::vector<entry_ref>& out);
int32 ReadQueryFile(const entry_ref& ref, std::vector<entry_ref>& out);
// B_OK when the index-th volume of the message is mounted (copied to
// volume), B_DEV_BAD_DRIVE_NUM when it is not, B_ERROR when the message has
// no such index.
status_t FindVolume(BVolume* volume, const BMessage& message, int32 index);
int32 RunQuery(const std::string& predicate, const BVolume& volume, std::vector<entry_ref>& out);

namespace quibo
{

// The one test of whether a reference is a playable audio file:
// IsAudioFile of the player unless a test installs its own (nullptr puts
// the real one back).
using AudioFileTest = std::function<bool(const entry_ref&)>;
void SetAudioFileTest(AudioFileTest test);
bool TestAudioFile(const entry_ref& ref);

} // namespace quibo
