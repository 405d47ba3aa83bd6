/*
 * Splits a path into directory and leaf, resolves only the directory, and identifies that
 * directory by device and inode, so a leaf that is a symbolic link keeps its own name instead of
 * its target's.
 */
#include "app/RefForPath.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

status_t quibo::ref_for_path(const char* path, entry_ref* ref)
{
	if (path == nullptr || *path == '\0' || ref == nullptr)
		return B_BAD_VALUE;
	std::string full = path;
	while (full.size() > 1 && full.back() == '/')
		full.pop_back();
	size_t slash = full.rfind('/');
	std::string directory = slash == std::string::npos ? "." : full.substr(0, slash);
	std::string leaf = slash == std::string::npos ? full : full.substr(slash + 1);
	// For "/etc" the only slash is at 0, which leaves the directory empty.
	if (directory.empty())
		directory = "/";
	if (leaf.empty() || leaf == "." || leaf == "..") {
		// Name the folder itself by its parent and its own name.
		char resolved[PATH_MAX];
		if (realpath(full.c_str(), resolved) == nullptr)
			return status_from_errno(errno);
		if (std::string(resolved) == "/")
			return B_BAD_VALUE;
		// realpath leaves no trailing slash or dot leaf, so this goes one level deep.
		return ref_for_path(resolved, ref);
	}
	char resolved[PATH_MAX];
	if (realpath(directory.c_str(), resolved) == nullptr)
		return status_from_errno(errno);
	struct stat info;
	if (stat(resolved, &info) != 0)
		return status_from_errno(errno);
	if (!S_ISDIR(info.st_mode))
		return B_NOT_A_DIRECTORY;
	*ref = entry_ref(int64(info.st_dev), int64(info.st_ino), leaf.c_str());
	ref->directoryPath = resolved;
	return B_OK;
}
