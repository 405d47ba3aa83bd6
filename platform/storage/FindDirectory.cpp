/*
 * Picks a per-user folder from the environment, falling back to a fixed place below the home
 * folder, and creates it on request. The home folder comes from HOME or, failing that, from the
 * user database. An empty string stands for "not found" between the helpers and becomes
 * B_ENTRY_NOT_FOUND at the end.
 */
#include "storage/FindDirectory.h"

#include "storage/Path.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::string Home()
{
	const char* home = getenv("HOME");
	if (home != nullptr && home[0] == '/')
		return home;
	// The reentrant lookup writes its strings into the local buffer, so the result is copied into
	// a std::string before the buffer goes away.
	struct passwd entry;
	struct passwd* found = nullptr;
	char buffer[4096];
	if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr &&
	    found->pw_dir != nullptr && found->pw_dir[0] == '/')
		return found->pw_dir;
	return std::string();
}

std::string FromEnvironment(const char* variable, const char* fallback)
{
	const char* value = getenv(variable);
	if (value != nullptr && value[0] == '/')
		return value;
	std::string home = Home();
	return home.empty() ? home : home + "/" + fallback;
}

status_t MakeFolders(const std::string& path)
{
	// Starts at index 1 to skip the root slash. For "/home/u/.config" it makes "/home", "/home/u"
	// and, once no slash is left, the whole path. Folders that exist already are passed over.
	for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
		std::string part = path.substr(0, slash);
		if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
			return status_from_errno(errno);
		if (slash == std::string::npos)
			break;
	}
	struct stat info;
	// EEXIST also comes back when a plain file has the name, so the final path is checked to be a
	// folder.
	if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
		return B_NOT_A_DIRECTORY;
	return B_OK;
}

} // namespace

status_t find_directory(directory_which which, BPath* path, bool create, BVolume*)
{
	if (path == nullptr)
		return B_BAD_VALUE;
	std::string folder;
	switch (which) {
	case B_USER_DIRECTORY:
		folder = Home();
		break;
	case B_USER_SETTINGS_DIRECTORY:
		folder = FromEnvironment("XDG_CONFIG_HOME", ".config");
		break;
	case B_USER_DATA_DIRECTORY:
		folder = FromEnvironment("XDG_DATA_HOME", ".local/share");
		break;
	case B_USER_CACHE_DIRECTORY:
		folder = FromEnvironment("XDG_CACHE_HOME", ".cache");
		break;
	default:
		return B_BAD_VALUE;
	}
	if (folder.empty())
		return B_ENTRY_NOT_FOUND;
	if (create) {
		status_t status = MakeFolders(folder);
		if (status != B_OK)
			return status;
	}
	return path->SetTo(folder.c_str());
}
