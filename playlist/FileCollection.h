// The file collection: what one file reference stands for. An audio file
// stands for itself, a playlist file for the existing entries named on its
// lines, a saved query for the entries its query finds now, anything else
// for nothing. The kind of a file comes from its "BEOS:TYPE" attribute,
// never from its name.
//
// Playlist files are read line by line into a 1024-byte buffer; the first
// line that does not fit ends the reading. A line may end in CR LF and the
// file may begin with a UTF-8 byte-order mark, as editors elsewhere write
// them. A line is a path, or a "file://" URI (empty host or "localhost",
// percent-escaped) naming a local path; a line of any other URI scheme, or
// a "file://" URI of another host, is skipped like a comment and never
// opened. Relative paths are joined to the playlist file's own folder; the
// process's current folder is never changed. All functions append to the
// caller's vector and return how many they appended. Called from the
// application's main thread only.
#pragma once

#include "kernel/Errors.h"
#include "storage/EntryRef.h"

#include <functional>
#include <string>
#include <sys/types.h>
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

// The playlist files and saved queries that one navigation or one examining
// Add has expanded, known by their node (device and inode), so that each is
// read at most once there: a playlist file that names itself, or a ring of
// them naming each other, ends instead of growing the list without end.
class ExpandedFiles
{
public:
	// Appends what ref stands for, as ExpandRef does, but yields nothing for
	// a playlist file or saved query already expanded here, and leaves out
	// of what a playlist file yields the lines naming one expanded here
	// (itself included). Returns how many it appended.
	int32 Expand(const entry_ref& ref, std::vector<entry_ref>& out);
	// The same for a reference already known to fail the audio test.
	int32 ExpandNotAudio(const entry_ref& ref, std::vector<entry_ref>& out);
	// Whether ref's node is one expanded here.
	bool Contains(const entry_ref& ref) const;

private:
	struct Node {
		dev_t device;
		ino_t inode;
	};
	static bool GetNode(const entry_ref& ref, Node* node);
	bool ContainsNode(const Node& node) const;

	std::vector<Node> fNodes;
	// The references under which they were expanded: lines naming one of
	// these are left out without a look at the disk.
	std::vector<entry_ref> fRefs;
};

namespace quibo
{

// The one test of whether a reference is a playable audio file: the media
// kit's is_audio_file (media/AudioFile.h) unless a test installs its own
// (nullptr puts the real one back).
using AudioFileTest = std::function<bool(const entry_ref&)>;
void SetAudioFileTest(AudioFileTest test);
bool TestAudioFile(const entry_ref& ref);
// The same test with its reason: B_OK, B_IO_ERROR when the storage failed
// to read the file now, else no audio in it (media/AudioFile.h).
status_t AudioFileStatus(const entry_ref& ref);

} // namespace quibo
