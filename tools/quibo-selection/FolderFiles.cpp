/*
 * Turns a list of copied paths into a flat list of files, replacing folders by the audio files
 * below them. ExpandFolders() hands each folder to one FolderWalk, which appends to the shared
 * output list and calls itself for subfolders. Names within a folder are sorted with NaturalLess()
 * before they are visited, so the output order does not depend on readdir(). The walk remembers
 * the folders it has entered and stops once the list is full.
 */
#include "FolderFiles.h"

#include "storage/Node.h"

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace quibo
{

namespace
{

bool IsDigit(char c)
{
	return c >= '0' && c <= '9';
}

char Lower(char c)
{
	return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Negative, zero or positive as a sorts before, with or after b.
int NaturalCompare(const std::string& a, const std::string& b)
{
	size_t i = 0, j = 0;
	while (i < a.size() && j < b.size()) {
		if (IsDigit(a[i]) && IsDigit(b[j])) {
			// Leading zeros do not count towards the value, so "007" and "7" tie here. A run of
			// zeros alone becomes empty and sorts before any other number.
			while (i < a.size() && a[i] == '0')
				i++;
			while (j < b.size() && b[j] == '0')
				j++;
			size_t endA = i, endB = j;
			while (endA < a.size() && IsDigit(a[endA]))
				endA++;
			while (endB < b.size() && IsDigit(b[endB]))
				endB++;
			// Without leading zeros, the longer run is the larger number.
			if (endA - i != endB - j)
				return endA - i < endB - j ? -1 : 1;
			// Runs of equal length sort as text just as they do by value. No run is converted to
			// an integer, so long ones cannot overflow.
			int order = a.compare(i, endA - i, b, j, endB - j);
			if (order != 0)
				return order;
			i = endA;
			j = endB;
			continue;
		}
		// Compared as unsigned bytes, so the bytes of non-ASCII letters come after ASCII whether
		// or not char is signed.
		char ca = Lower(a[i]), cb = Lower(b[j]);
		if (ca != cb)
			return (unsigned char)ca < (unsigned char)cb ? -1 : 1;
		i++;
		j++;
	}
	if (i < a.size() || j < b.size())
		return i < a.size() ? 1 : -1;
	return 0;
}

struct DirCloser {
	void operator()(DIR* dir) const { closedir(dir); }
};

// Audio by the type the player also goes by; playlists are not audio here.
bool IsAudioFile(const std::string& path)
{
	// The type comes from the file's attribute, not from its name. A file without a readable type
	// does not count as audio.
	BNode node(path.c_str());
	std::string type;
	if (node.InitCheck() != B_OK || node.ReadAttrString("BEOS:TYPE", &type) != B_OK)
		return false;
	return type.compare(0, 6, "audio/") == 0 && type != "audio/x-scpls" &&
	       type != "audio/x-mpegurl" && type != "audio/mpegurl";
}

class FolderWalk
{
public:
	FolderWalk(std::vector<std::string>* out, size_t most) : fOut(out), fMost(most) {}

	bool Full() const { return fOut->size() >= fMost; }

	void Walk(const std::string& folder, const struct stat& info)
	{
		// insert() reports false for a device and inode pair seen before, which ends loops made by
		// links.
		if (Full() || !fWalked.insert({info.st_dev, info.st_ino}).second)
			return;
		std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
		if (!dir)
			return;
		std::vector<std::string> names;
		while (dirent* entry = readdir(dir.get())) {
			if (entry->d_name[0] != '.')
				names.push_back(entry->d_name);
		}
		// Closed before the recursion, so a deep tree does not keep one directory open per level.
		dir.reset();
		std::sort(names.begin(), names.end(), NaturalLess);
		for (const std::string& name : names) {
			if (Full())
				return;
			std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
			struct stat entry;
			// stat() follows links, so a linked folder is walked and a linked file is listed under
			// the link's path. A dangling link is skipped.
			if (stat(path.c_str(), &entry) != 0)
				continue;
			if (S_ISDIR(entry.st_mode))
				Walk(path, entry);
			else if (S_ISREG(entry.st_mode) && IsAudioFile(path))
				fOut->push_back(path);
		}
	}

private:
	std::vector<std::string>* fOut;
	size_t fMost;
	std::set<std::pair<dev_t, ino_t>> fWalked;
};

} // namespace

bool NaturalLess(const std::string& a, const std::string& b)
{
	int order = NaturalCompare(a, b);
	// The byte comparison decides ties: "a01" and "a1" have equal values, and "a01" comes first.
	return order != 0 ? order < 0 : a < b;
}

std::vector<std::string> ExpandFolders(const std::vector<std::string>& items, size_t most)
{
	std::vector<std::string> out;
	// One walk serves all items, so the limit and the visited folders are shared. A folder copied
	// together with its parent is listed once, where it is met first.
	FolderWalk walk(&out, most);
	for (const std::string& item : items) {
		if (walk.Full())
			break;
		struct stat info;
		// An item that stat() fails on is passed through like a file, without an audio check.
		if (stat(item.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
			walk.Walk(item, info);
		else
			out.push_back(item);
	}
	return out;
}

} // namespace quibo
