// The runtime folder: created, checked and remembered once per folder.
#include "kernel/RuntimeFolder.h"

#include "kernel/Mutex.h"
#include "kernel/NoDestructor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quibo
{

bool valid_signature(const char* signature)
{
	if (signature == nullptr || *signature == '\0')
		return false;
	size_t length = 0;
	for (const char* c = signature; *c; c++, length++) {
		// Without the cast, a byte from 0x80 up would be negative where char is signed and fall
		// below 0x20, so UTF-8 text would be refused.
		if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
			return false;
	}
	return length <= 255;
}

std::string lowered_signature(const char* signature)
{
	std::string out = signature ? signature : "";
	for (char& c : out)
		c = char(tolower(static_cast<unsigned char>(c)));
	return out;
}

std::string signature_file_name(const char* signature)
{
	std::string lowered = lowered_signature(signature);
	std::string name;
	for (char c : lowered) {
		bool safe = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
		            c == '_' || c == '+';
		name += safe ? c : '_';
	}
	// Slashes are already '_' here, so what remains is a leading dot: ".." becomes "_.".
	if (!name.empty() && name[0] == '.')
		name[0] = '_';
	// A long name keeps 63 characters and gains '-' and 16 hex digits: 63 + 17 = 80. The hash
	// covers the whole lowered signature, so names that agree in their first 63 characters still
	// differ in the suffix, barring a collision.
	if (name.size() > 80) {
		uint64 hash = 14695981039346656037ull;
		for (char c : lowered)
			hash = (hash ^ uint8(c)) * 1099511628211ull;
		char suffix[20];
		snprintf(suffix, sizeof(suffix), "-%016llx", static_cast<unsigned long long>(hash));
		name = name.substr(0, 63) + suffix;
	}
	return name;
}

namespace
{

status_t Refuse(std::string* reason, status_t status, const std::string& why)
{
	if (reason)
		*reason = why;
	return status;
}

} // namespace

status_t runtime_folder(std::string* path, bool checkAgain, std::string* reason)
{
	// A relative XDG_RUNTIME_DIR is treated as unset.
	const char* base = getenv("XDG_RUNTIME_DIR");
	std::string folder;
	if (base && base[0] == '/')
		folder = std::string(base) + "/quibo";
	else
		folder = "/tmp/quibo-" + std::to_string(geteuid());
	*path = folder;
	// Checked once per folder: every send asks for it. Never destroyed:
	// threads of add-ons may still send while the process exits.
	static NoDestructor<Mutex> cacheLockStorage;
	static NoDestructor<std::string> checkedStorage;
	Mutex& cacheLock = *cacheLockStorage;
	std::string& checked = *checkedStorage;
	{
		// The lock covers only the comparison, so no thread waits here for another's file system
		// calls. Two threads may both run the checks; mkdir accepts the loser's EEXIST.
		MutexLock guard(cacheLock);
		if (checked == folder && !checkAgain)
			return B_OK;
	}
	if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
		return Refuse(reason, status_from_errno(errno),
		              std::string("it cannot be created: ") + strerror(errno));
	struct stat info;
	// lstat looks at the entry itself; stat would follow a link and report its target, and the
	// link test below could not match.
	if (lstat(folder.c_str(), &info) != 0)
		return Refuse(reason, status_from_errno(errno), strerror(errno));
	// Someone else's folder (or a link planted in /tmp) is never used.
	if (S_ISLNK(info.st_mode))
		return Refuse(reason, B_PERMISSION_DENIED, "it is a symbolic link, not a folder");
	if (!S_ISDIR(info.st_mode))
		return Refuse(reason, B_PERMISSION_DENIED, "it is not a folder");
	if (info.st_uid != geteuid())
		return Refuse(reason, B_PERMISSION_DENIED,
		              "it belongs to user " + std::to_string(info.st_uid) + ", not to user " +
		                      std::to_string(geteuid()));
	// Mode 0755, say, leaves 055 under the mask, so the folder is narrowed to 0700; one already
	// private skips the chmod.
	if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
		return Refuse(reason, B_PERMISSION_DENIED,
		              std::string("others may use it and it cannot be made private: ") +
		                      strerror(errno));
	// Reached only when every check has passed. One folder is remembered, so a changed
	// XDG_RUNTIME_DIR no longer matches and is checked anew.
	MutexLock guard(cacheLock);
	checked = folder;
	return B_OK;
}

std::string socket_path(const std::string& folder, const char* signature)
{
	return folder + "/" + signature_file_name(signature) + ".sock";
}

std::string lock_path(const std::string& folder, const char* signature)
{
	return folder + "/" + signature_file_name(signature) + ".lock";
}

} // namespace quibo
