/*
 * Turns a path or an entry_ref into a canonical directory plus a leaf name. Path input is split
 * into folder and leaf, the folder is resolved through a small per-thread cache, and SetToResolved
 * either stores the result or, when traversing, follows a link and starts again with its target. A
 * ref skips the resolving, because its directory is checked by device and inode instead. Only the
 * folder has to exist; the leaf may be missing. The getters work from the stored strings and ask
 * the file system anew where they need its state.
 */
#include "storage/Entry.h"

#include "storage/Path.h"
#include "storage/RefForPath.h"
#include "storage/StorageDefs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Linux gives up after 40 links in one path; so do we.
constexpr int kMaxLinks = 40;

// The directory's absolute path without links, and its device and inode.
// An open descriptor names the directory the kernel actually reached, so
// its /proc link is the canonical path; realpath is the fallback when /proc
// is not mounted.
status_t ResolveDirectoryAnew(const std::string& directory, std::string* canonical,
                              struct stat* info)
{
	// O_PATH needs no read permission on the folder itself, so folders that can only be passed
	// through resolve too.
	int fd = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return errno == ENOTDIR ? B_NOT_A_DIRECTORY : B_ENTRY_NOT_FOUND;
	status_t status = B_OK;
	if (fstat(fd, info) != 0)
		status = status_from_errno(errno);
	char link[32];
	snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
	char resolved[PATH_MAX];
	// One byte is held back because readlink does not terminate the string.
	ssize_t length = status == B_OK ? readlink(link, resolved, sizeof(resolved) - 1) : -1;
	close(fd);
	if (status != B_OK)
		return status;
	if (length > 0 && resolved[0] == '/') {
		resolved[length] = '\0';
		*canonical = resolved;
		// A deleted folder reads back as "<path> (deleted)"; check it.
		struct stat again;
		if (stat(canonical->c_str(), &again) == 0 && again.st_dev == info->st_dev &&
		    again.st_ino == info->st_ino)
			return B_OK;
	}
	if (realpath(directory.c_str(), resolved) == nullptr)
		return B_ENTRY_NOT_FOUND;
	*canonical = resolved;
	return B_OK;
}

// Playlist files name many entries in few folders: remember the last
// folders resolved (per thread). A remembered folder is used only while its
// path still leads to the same inode, and so does its canonical path.
struct ResolvedFolder {
	std::string given; // absolute, as named
	std::string canonical;
	struct stat info;
};
constexpr size_t kRememberedFolders = 8;
// Used as a ring: the ninth folder resolved in a thread overwrites slot 0. Being thread_local, the
// slots need no lock.
thread_local ResolvedFolder sRemembered[kRememberedFolders];
thread_local size_t sNextRemembered = 0;

bool SameNode(const struct stat& a, const struct stat& b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Same result as ResolveDirectoryAnew, but a remembered folder costs one or two stat calls instead
// of an open and a readlink. Failures are not remembered.
status_t ResolveDirectory(const std::string& directory, std::string* canonical, struct stat* info)
{
	std::string given = directory;
	// Slots are keyed by absolute name, since a relative one would mean another folder after a
	// chdir. If the working directory cannot be read, the name is resolved without the cache.
	if (given.empty() || given[0] != '/') {
		char cwd[PATH_MAX];
		if (getcwd(cwd, sizeof(cwd)) == nullptr)
			return ResolveDirectoryAnew(directory, canonical, info);
		given = std::string(cwd) + "/" + given;
	}
	for (ResolvedFolder& folder : sRemembered) {
		if (folder.given != given || folder.given.empty())
			continue;
		struct stat now;
		bool valid = stat(given.c_str(), &now) == 0 && S_ISDIR(now.st_mode) &&
		             SameNode(now, folder.info);
		// The given path may run through links and still reach the folder while the canonical path
		// has gone stale, for example after a parent was renamed and the link updated. Both must
		// lead to the remembered inode.
		if (valid && folder.canonical != given) {
			struct stat there;
			valid = stat(folder.canonical.c_str(), &there) == 0 && SameNode(there, folder.info);
		}
		if (!valid) {
			// Forget it, so the folder's new state is remembered instead.
			folder.given.clear();
			break;
		}
		*canonical = folder.canonical;
		*info = now;
		return B_OK;
	}
	status_t status = ResolveDirectoryAnew(given, canonical, info);
	if (status == B_OK) {
		ResolvedFolder& slot = sRemembered[sNextRemembered++ % kRememberedFolders];
		slot.given = given;
		slot.canonical = *canonical;
		slot.info = *info;
	}
	return status;
}

// Keeps the root from producing a double slash: "/" and "a" give "/a", "/music" and "a" give
// "/music/a".
std::string Join(const std::string& directory, const std::string& leaf)
{
	return directory == "/" ? "/" + leaf : directory + "/" + leaf;
}

} // namespace

BEntry::BEntry(const entry_ref* ref, bool traverse)
{
	SetTo(ref, traverse);
}

BEntry::BEntry(const char* path, bool traverse)
{
	SetTo(path, traverse);
}

void BEntry::Unset()
{
	fDirectory.clear();
	fName.clear();
	fFullPath.clear();
	fDevice = fDirectoryInode = -1;
	fStatus = B_NO_INIT;
}

status_t BEntry::SetTo(const entry_ref* ref, bool traverse)
{
	Unset();
	// The name must be a single real leaf. With a slash or ".." in it, the entry would lie outside
	// the directory whose inode is checked below.
	if (ref == nullptr || ref->name.empty() || ref->name == "." || ref->name == ".." ||
	    ref->name.find('/') != std::string::npos || ref->directoryPath.empty() ||
	    ref->directoryPath[0] != '/')
		return fStatus = B_BAD_VALUE;
	struct stat info;
	if (stat(ref->directoryPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
	    int64(info.st_dev) != ref->device || int64(info.st_ino) != ref->directory)
		return fStatus = B_ENTRY_NOT_FOUND;
	// Refs carry the directory's canonical path; the inode check above is
	// what makes it trustworthy.
	return SetToResolved(ref->directoryPath, info, ref->name, traverse, 0);
}

status_t BEntry::SetTo(const char* path, bool traverse)
{
	Unset();
	if (path == nullptr || path[0] == '\0')
		return fStatus = B_BAD_VALUE;
	std::string full = path;
	// Trailing slashes are dropped so that "/music/a/" splits into "/music" and "a". A lone "/" is
	// kept.
	while (full.size() > 1 && full.back() == '/')
		full.pop_back();
	size_t slash = full.rfind('/');
	std::string directory = slash == std::string::npos ? "." : full.substr(0, slash);
	std::string leaf = slash == std::string::npos ? full : full.substr(slash + 1);
	if (directory.empty())
		directory = "/";
	// With the working directory at "/music/a", "." resolves to "/music/a" and becomes directory
	// "/music" with leaf "a". The root has no parent to be named by, so it is refused.
	if (leaf.empty() || leaf == "." || leaf == "..") {
		// The folder itself: name it by its parent and its own name.
		std::string canonical;
		struct stat info;
		status_t status = ResolveDirectory(full, &canonical, &info);
		if (status != B_OK)
			return fStatus = status;
		if (canonical == "/")
			return fStatus = B_BAD_VALUE;
		slash = canonical.rfind('/');
		directory = slash == 0 ? "/" : canonical.substr(0, slash);
		leaf = canonical.substr(slash + 1);
	}
	return SetToParts(directory, leaf, traverse, 0);
}

// Resolves the folder, then hands over to SetToResolved. The two call each other once per link
// followed, with depth counting the links so far.
status_t BEntry::SetToParts(const std::string& directory, const std::string& leaf, bool traverse,
                            int depth)
{
	if (leaf.size() >= B_FILE_NAME_LENGTH)
		return fStatus = B_NAME_TOO_LONG;
	std::string canonical;
	struct stat info;
	status_t status = ResolveDirectory(directory, &canonical, &info);
	if (status != B_OK)
		return fStatus = status;
	return SetToResolved(canonical, info, leaf, traverse, depth);
}

// Expects canonical to be free of links and info to describe that same folder. The fields are
// filled only at the very end, and both SetTo forms call Unset first, so a failure leaves them
// empty.
status_t BEntry::SetToResolved(const std::string& canonical, const struct stat& info,
                               const std::string& leaf, bool traverse, int depth)
{
	if (leaf.size() >= B_FILE_NAME_LENGTH)
		return fStatus = B_NAME_TOO_LONG;
	std::string full = Join(canonical, leaf);

	struct stat entry;
	// A leaf that does not exist fails lstat and is stored as it stands. This lets an entry name a
	// file yet to be created, or the missing target of a dangling link.
	if (traverse && lstat(full.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
		// Depth starts at 0, so 40 links are followed and a 41st gives B_LINK_LIMIT. Only links in
		// the leaf position count here; those inside the folder part are resolved by the kernel.
		if (depth >= kMaxLinks)
			return fStatus = B_LINK_LIMIT;
		char target[PATH_MAX];
		ssize_t length = readlink(full.c_str(), target, sizeof(target) - 1);
		if (length <= 0)
			return fStatus = B_ENTRY_NOT_FOUND;
		target[length] = '\0';
		// A relative target counts from the link's own folder. A link in "/music" to "../b/x.mp3"
		// gives "/music/../b/x.mp3", which splits into "/music/../b" and "x.mp3"; resolving the
		// folder then turns it into "/b".
		std::string next = target[0] == '/' ? std::string(target) : Join(canonical, target);
		while (next.size() > 1 && next.back() == '/')
			next.pop_back();
		size_t slash = next.rfind('/');
		std::string nextDirectory = slash == 0 ? "/" : next.substr(0, slash);
		std::string nextLeaf = next.substr(slash + 1);
		// A target such as ".." has no usable leaf, so it is resolved as a folder and renamed by
		// its parent, as in SetTo. A link to the root ends in B_ENTRY_NOT_FOUND.
		if (nextLeaf == "." || nextLeaf == ".." || nextLeaf.empty()) {
			std::string folder;
			struct stat folderInfo;
			if (ResolveDirectory(next, &folder, &folderInfo) != B_OK || folder == "/")
				return fStatus = B_ENTRY_NOT_FOUND;
			slash = folder.rfind('/');
			nextDirectory = slash == 0 ? "/" : folder.substr(0, slash);
			nextLeaf = folder.substr(slash + 1);
		}
		return SetToParts(nextDirectory, nextLeaf, true, depth + 1);
	}

	fDirectory = canonical;
	fName = leaf;
	fFullPath = std::move(full);
	fDevice = int64(info.st_dev);
	fDirectoryInode = int64(info.st_ino);
	return fStatus = B_OK;
}

bool BEntry::Exists() const
{
	struct stat info;
	// lstat does not follow links, so a dangling link exists as an entry.
	return fStatus == B_OK && lstat(fFullPath.c_str(), &info) == 0;
}

status_t BEntry::GetRef(entry_ref* ref) const
{
	if (ref == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	*ref = entry_ref(fDevice, fDirectoryInode, fName.c_str());
	// The three-argument constructor leaves directoryPath empty, and SetTo refuses a ref without
	// it.
	ref->directoryPath = fDirectory;
	return B_OK;
}

status_t BEntry::GetPath(BPath* path) const
{
	if (path == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	return path->SetTo(fFullPath.c_str());
}

status_t BEntry::GetParent(BEntry* parent) const
{
	if (parent == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	// An entry directly below the root has "/" as its parent, which BEntry cannot represent.
	if (fDirectory == "/")
		return B_ENTRY_NOT_FOUND;
	return parent->SetTo(fDirectory.c_str());
}

status_t BEntry::GetName(char* name) const
{
	if (name == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	// SetToParts keeps names shorter than B_FILE_NAME_LENGTH.
	memcpy(name, fName.c_str(), fName.size() + 1);
	return B_OK;
}

status_t BEntry::GetStat(struct stat* info) const
{
	if (info == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	if (lstat(fFullPath.c_str(), info) != 0)
		return status_from_errno(errno);
	return B_OK;
}

status_t BEntry::GetBirthTime(time_t* when) const
{
	if (fStatus != B_OK)
		return fStatus;
	struct statx info;
	if (statx(AT_FDCWD, fFullPath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0)
		return status_from_errno(errno);
	// statx can succeed without a birth time on file systems that keep none, so the mask decides
	// whether the field holds a value.
	if (!(info.stx_mask & STATX_BTIME))
		return B_UNSUPPORTED;
	*when = time_t(info.stx_btime.tv_sec);
	return B_OK;
}

// ref is written only on success; after an error it keeps its old value.
status_t quibo::ref_for_path(const char* path, entry_ref* ref, bool traverse)
{
	if (path == nullptr || *path == '\0' || ref == nullptr)
		return B_BAD_VALUE;
	BEntry entry;
	status_t status = entry.SetTo(path, traverse);
	if (status != B_OK)
		return status;
	return entry.GetRef(ref);
}
