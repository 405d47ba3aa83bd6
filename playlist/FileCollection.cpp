/*
 * Turns a file reference into the entries it stands for, appended to the caller's vector. The
 * audio test comes first, then the type attribute; ReadPlaylistFile() takes both kinds of list and
 * hands saved queries to ReadQueryFile(), which runs the predicate volume by volume. Expansion
 * goes one level deep: a playlist named inside a playlist is appended as a reference and not
 * opened. A caller that expands such results in turn keeps one ExpandedFiles for the whole run,
 * whose record of nodes and references stops loops. The free functions share one piece of state,
 * the replaceable audio test.
 */
#include "FileCollection.h"

#include "app/Message.h"
#include "media/AudioFile.h"
#include "storage/Directory.h"
#include "storage/Entry.h"
#include "storage/FileUri.h"
#include "storage/Node.h"
#include "storage/Path.h"
#include "storage/Query.h"
#include "storage/Volume.h"
#include "storage/VolumeRoster.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <strings.h>
#include <sys/stat.h>

namespace
{

const char* const kPlaylistTypes[] = {"text/x-playlist", "text/x-soundplay-playlist",
                                      "text/x-cl-amp-playlist"};
const char* const kQueryType = "application/x-vnd.Be-query";
const char* const kTypeAttribute = "BEOS:TYPE";
const char* const kPredicateAttribute = "_trk/qrystr";
const char* const kVolumesAttribute = "_trk/qryvol1";
// A line holds at most 1023 bytes.
constexpr size_t kLineBuffer = 1024;
const char kByteOrderMark[] = "\xEF\xBB\xBF";
// Extended attributes hold at most 64 KiB on Linux; a larger announced
// size is no volume message.
constexpr off_t kMaxVolumesSize = 64 * 1024;

quibo::AudioFileTest sAudioFileTest;

// Leaves node open on ref, so that ReadQueryFile() can read further attributes from it.
status_t ReadType(const entry_ref& ref, BNode* node, std::string* type)
{
	if (node->SetTo(&ref) != B_OK)
		return node->InitCheck();
	return node->ReadAttrString(kTypeAttribute, type);
}

// True when the line begins with a URI scheme and "://", or is a "file:"
// URI of any form: a letter, then letters, digits, "+", "-" or ".", then
// the colon.
bool IsUri(const char* line)
{
	if (strncasecmp(line, "file:", 5) == 0)
		return true;
	if (!isalpha(static_cast<unsigned char>(line[0])))
		return false;
	const char* c = line + 1;
	while (isalnum(static_cast<unsigned char>(*c)) || *c == '+' || *c == '-' || *c == '.')
		c++;
	return strncmp(c, "://", 3) == 0;
}

// The path a playlist line names, or false when the line names no local
// file (another scheme or host, a malformed escape).
bool PathForLine(const char* line, const std::string& folder, std::string* path)
{
	if (IsUri(line))
		return quibo::path_for_file_uri(line, path);
	if (line[0] == '/')
		*path = line;
	else
		*path = folder + "/" + line;
	return true;
}

} // namespace

void quibo::SetAudioFileTest(AudioFileTest test)
{
	sAudioFileTest = std::move(test);
}

bool quibo::TestAudioFile(const entry_ref& ref)
{
	return AudioFileStatus(ref) == B_OK;
}

// An installed test answers only yes or no, so its no becomes B_MEDIA_BAD_FORMAT; B_IO_ERROR can
// come only from the real test.
status_t quibo::AudioFileStatus(const entry_ref& ref)
{
	if (sAudioFileTest)
		return sAudioFileTest(ref) ? B_OK : B_MEDIA_BAD_FORMAT;
	return test_audio_file(ref);
}

// A file that passes the audio test is not read as a playlist, whatever its type attribute says.
int32 ExpandRef(const entry_ref& ref, std::vector<entry_ref>& out)
{
	if (quibo::TestAudioFile(ref)) {
		out.push_back(ref);
		return 1;
	}
	if (IsPlaylistFile(ref))
		return ReadPlaylistFile(ref, out);
	return 0;
}

bool IsPlaylistFile(const entry_ref& ref)
{
	BNode node;
	std::string type;
	if (ReadType(ref, &node, &type) != B_OK)
		return false;
	for (const char* playlistType : kPlaylistTypes)
		if (type == playlistType)
			return true;
	return type == kQueryType;
}

int32 ReadPlaylistFile(const entry_ref& ref, std::vector<entry_ref>& out)
{
	// The entry is not traversed, so the relative lines of a playlist reached through a symbolic
	// link join the link's folder.
	BEntry entry(&ref, false);
	if (entry.InitCheck() != B_OK)
		return 0;
	BNode node;
	std::string type;
	if (ReadType(ref, &node, &type) != B_OK)
		return 0;
	if (type == kQueryType)
		return ReadQueryFile(ref, out);

	BEntry parent;
	BPath parentPath;
	if (entry.GetParent(&parent) != B_OK || parent.GetPath(&parentPath) != B_OK)
		return 0;
	// The root's lines join without a doubled slash.
	std::string folder = strcmp(parentPath.Path(), "/") == 0 ? "" : parentPath.Path();
	BPath path;
	if (entry.GetPath(&path) != B_OK)
		return 0;
	// Only a regular file is read: a FIFO put in its place would block.
	struct stat info;
	if (stat(path.Path(), &info) != 0 || !S_ISREG(info.st_mode))
		return 0;
	std::ifstream stream(path.Path());
	if (!stream)
		return 0;

	int32 count = 0;
	char buffer[kLineBuffer];
	bool first = true;
	std::string linePath;
	entry_ref found;
	while (stream.getline(buffer, sizeof(buffer))) {
		// A NUL inside the line makes it no path of any file.
		size_t length = size_t(stream.gcount());
		// gcount() includes the newline that getline() took out: "abc" with a newline counts 4 and
		// becomes 3, while a last line without one ends at eof and already counts 3.
		if (length > 0 && !stream.eof())
			length--;
		if (strlen(buffer) != length)
			continue;
		char* line = buffer;
		if (first && strncmp(line, kByteOrderMark, 3) == 0) {
			// Pointer and length move together, because the carriage return below is looked for at
			// line[length - 1].
			line += 3;
			length -= 3;
		}
		first = false;
		if (length > 0 && line[length - 1] == '\r')
			line[--length] = '\0';
		if (length == 0 || !PathForLine(line, folder, &linePath))
			continue;
		// Comment lines need no rule of their own: "#EXTM3U" becomes a path in the playlist's
		// folder and is dropped here unless such an entry exists.
		BEntry lineEntry(linePath.c_str(), false);
		if (lineEntry.InitCheck() != B_OK || !lineEntry.Exists() ||
		    lineEntry.GetRef(&found) != B_OK)
			continue;
		out.push_back(found);
		count++;
	}
	return count;
}

int32 ExpandedFiles::Expand(const entry_ref& ref, std::vector<entry_ref>& out)
{
	if (quibo::TestAudioFile(ref)) {
		out.push_back(ref);
		return 1;
	}
	return ExpandNotAudio(ref, out);
}

int32 ExpandedFiles::ExpandNotAudio(const entry_ref& ref, std::vector<entry_ref>& out)
{
	Node node;
	if (!IsPlaylistFile(ref) || !GetNode(ref, &node) || ContainsNode(node))
		return 0;
	// Recorded before the reading, so that a line naming this very file is already known to the
	// filter below.
	fNodes.push_back(node);
	fRefs.push_back(ref);
	size_t start = out.size();
	ReadPlaylistFile(ref, out);
	auto expandedHere = [this](const entry_ref& line) {
		return std::find(fRefs.begin(), fRefs.end(), line) != fRefs.end();
	};
	// Only what this call appended is filtered. With 2 entries before and A, itself and B read, 5
	// shrink to 4 and the result is 2. A line reaching an expanded file by another name passes
	// here, but its node stops it when it is expanded.
	out.erase(std::remove_if(out.begin() + ptrdiff_t(start), out.end(), expandedHere), out.end());
	return int32(out.size() - start);
}

// The cheap checks come first; the disk is asked only when the reference itself is not listed. A
// file that cannot be examined counts as not contained.
bool ExpandedFiles::Contains(const entry_ref& ref) const
{
	if (fNodes.empty())
		return false;
	if (std::find(fRefs.begin(), fRefs.end(), ref) != fRefs.end())
		return true;
	Node node;
	return GetNode(ref, &node) && ContainsNode(node);
}

bool ExpandedFiles::GetNode(const entry_ref& ref, Node* node)
{
	// The node that reading would reach: links are followed.
	BEntry entry(&ref, true);
	struct stat info;
	if (entry.GetStat(&info) != B_OK)
		return false;
	node->device = info.st_dev;
	node->inode = info.st_ino;
	return true;
}

bool ExpandedFiles::ContainsNode(const Node& node) const
{
	// Both numbers must match, since an inode number is unique only within its device.
	for (const Node& known : fNodes)
		if (known.device == node.device && known.inode == node.inode)
			return true;
	return false;
}

int32 ReadQueryFile(const entry_ref& ref, std::vector<entry_ref>& out)
{
	BEntry entry(&ref);
	if (entry.InitCheck() != B_OK)
		return 0;
	BNode node;
	std::string type;
	if (ReadType(ref, &node, &type) != B_OK)
		return 0;
	std::string predicate;
	if (node.ReadAttrString(kPredicateAttribute, &predicate) != B_OK)
		return 0;

	int32 count = 0;
	// Stays true when the volume list is absent, too large or unreadable, and also when none of
	// its volumes is mounted; then all persistent volumes that know queries are searched.
	bool searchAll = true;
	attr_info info;
	if (node.GetAttrInfo(kVolumesAttribute, &info) == B_OK && info.size > 0 &&
	    info.size <= kMaxVolumesSize) {
		std::string data(size_t(info.size), '\0');
		BMessage volumes;
		if (node.ReadAttr(kVolumesAttribute, B_MESSAGE_TYPE, 0, data.data(), data.size()) ==
		            ssize_t(data.size()) &&
		    volumes.Unflatten(data.data(), data.size()) == B_OK) {
			BVolume volume;
			for (int32 index = 0;; index++) {
				// An unmounted volume is passed over and B_ERROR ends the list. With the second of
				// three unmounted, indexes 0 and 2 are queried and index 3 stops the loop.
				status_t status = FindVolume(&volume, volumes, index);
				if (status == B_OK) {
					count += RunQuery(predicate, volume, out);
					searchAll = false;
				} else if (status != B_DEV_BAD_DRIVE_NUM) {
					break;
				}
			}
		}
	}
	if (searchAll) {
		BVolumeRoster roster;
		roster.Rewind();
		BVolume volume;
		while (roster.GetNextVolume(&volume) == B_OK) {
			if (volume.IsPersistent() && volume.KnowsQuery())
				count += RunQuery(predicate, volume, out);
		}
	}
	return count;
}

// A volume is recognised by its root folder's creation time together with its capacity; the first
// mounted one matching both is taken.
status_t FindVolume(BVolume* volume, const BMessage& message, int32 index)
{
	int32 creationDate;
	int64 capacity;
	if (message.FindInt32("creationDate", index, &creationDate) != B_OK ||
	    message.FindInt64("capacity", index, &capacity) != B_OK)
		return B_ERROR;

	BVolumeRoster roster;
	roster.Rewind();
	BVolume candidate;
	while (roster.GetNextVolume(&candidate) == B_OK) {
		if (!candidate.IsPersistent() || !candidate.KnowsQuery())
			continue;
		BDirectory root;
		time_t created;
		if (candidate.GetRootDirectory(&root) != B_OK || root.GetCreationTime(&created) != B_OK)
			continue;
		if (int64(created) == int64(creationDate) && candidate.Capacity() == capacity) {
			*volume = candidate;
			return B_OK;
		}
	}
	return B_DEV_BAD_DRIVE_NUM;
}

// A query that cannot be fetched yields 0, just like one that finds nothing. The entries found are
// appended without an audio test.
int32 RunQuery(const std::string& predicate, const BVolume& volume, std::vector<entry_ref>& out)
{
	BQuery query;
	query.SetPredicate(predicate.c_str());
	query.SetVolume(&volume);
	if (query.Fetch() != B_OK)
		return 0;
	int32 count = 0;
	entry_ref ref;
	while (query.GetNextRef(&ref) == B_OK) {
		out.push_back(ref);
		count++;
	}
	return count;
}
