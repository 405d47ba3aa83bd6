/*
 * Walks one volume depth-first and hands out matching entries one per call. fFolders is the stack
 * of open directories from the root to the current one; Next reads on in the top stream, wraps the
 * entry in a Candidate for the predicate, and descends into folders whether or not they matched. A
 * matched folder is entered only at the start of the following call. A folder that cannot be
 * entered is skipped without ending the walk.
 */
#include "storage/QueryWalker.h"

#include "storage/Attributes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quibo
{

namespace
{

// Each open level holds one descriptor; deeper trees are left unvisited
// rather than exhausting the process's descriptors.
constexpr size_t kMaxDepth = 256;

std::string Join(const std::string& folder, const char* name)
{
	return folder == "/" ? std::string("/") + name : folder + "/" + name;
}

// Lives for one directory entry. It only borrows the folder's descriptor, its path and the name,
// so it must be gone before the next readdir on that stream. Stat and open are each tried once,
// and a failure is remembered too.
class Candidate : public QueryCandidate
{
public:
	Candidate(int folder, const std::string& folderPath, const char* name)
	    : fFolder(folder), fFolderPath(folderPath), fName(name)
	{
	}
	~Candidate() override
	{
		if (fDescriptor >= 0)
			close(fDescriptor);
	}

	const char* Name() override { return fName; }

	bool Stat(struct stat* info) override
	{
		if (!fStatDone) {
			fStatDone = true;
			fHasStat = fstatat(fFolder, fName, &fStat, AT_SYMLINK_NOFOLLOW) == 0;
		}
		if (fHasStat)
			*info = fStat;
		return fHasStat;
	}

	bool Attribute(const char* name, std::string* value, type_code* type) override
	{
		if (!fOpenDone) {
			fOpenDone = true;
			fPath = Join(fFolderPath, fName);
			// Links have no attributes of their own here; never follow one.
			fDescriptor = openat(fFolder, fName,
			                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
			// Without read permission the attribute is still asked for, with the path and a
			// descriptor of -1.
			fReachable = fDescriptor >= 0 || errno == EACCES;
		}
		if (!fReachable)
			return false;
		return read_attribute(fDescriptor, fPath, name, value, type) == B_OK;
	}

private:
	int fFolder;
	const std::string& fFolderPath;
	const char* fName;
	std::string fPath;
	struct stat fStat;
	bool fStatDone = false;
	bool fHasStat = false;
	int fDescriptor = -1;
	bool fOpenDone = false;
	bool fReachable = false;
};

} // namespace

QueryWalker::QueryWalker(std::unique_ptr<QueryPredicate> predicate, const std::string& root)
    : fPredicate(std::move(predicate))
{
	int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
	struct stat info;
	if (fd < 0 || fstat(fd, &info) != 0) {
		fStatus = fd < 0 ? status_from_errno(errno) : B_ERROR;
		if (fd >= 0)
			close(fd);
		return;
	}
	fDevice = info.st_dev;
	// Enter refuses to go past this size, so push_back never reallocates and references into
	// fFolders stay valid.
	fFolders.reserve(kMaxDepth);
	// On success the stream owns the descriptor and closedir closes it; after a failure it is
	// still ours to close.
	DIR* stream = fdopendir(fd);
	if (stream == nullptr) {
		close(fd);
		fStatus = B_ERROR;
		return;
	}
	fFolders.push_back({stream, root, int64(info.st_ino)});
	fStatus = B_OK;
}

QueryWalker::~QueryWalker()
{
	while (!fFolders.empty())
		Leave();
}

bool QueryWalker::Enter(int parent, const char* name, const std::string& path)
{
	if (fFolders.size() >= kMaxDepth)
		return false;
	int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
		return false;
	struct stat info;
	// Another device is another volume, mounted here.
	if (fstat(fd, &info) != 0 || info.st_dev != fDevice) {
		close(fd);
		return false;
	}
	DIR* stream = fdopendir(fd);
	if (stream == nullptr) {
		close(fd);
		return false;
	}
	fFolders.push_back({stream, path, int64(info.st_ino)});
	return true;
}

void QueryWalker::Leave()
{
	closedir(fFolders.back().stream);
	fFolders.pop_back();
}

status_t QueryWalker::Next(entry_ref* ref)
{
	if (fStatus != B_OK)
		return fStatus;
	while (true) {
		if (fHasPending) {
			fHasPending = false;
			// The stack cannot be empty: the pending folder was found in its top level and nothing
			// has been popped since.
			Folder& top = fFolders.back();
			Enter(dirfd(top.stream), fPendingFolder.c_str(),
			      Join(top.path, fPendingFolder.c_str()));
		}
		if (fFolders.empty())
			return B_ENTRY_NOT_FOUND;
		Folder& folder = fFolders.back();
		struct dirent* entry = readdir(folder.stream);
		if (entry == nullptr) {
			Leave();
			continue;
		}
		const char* name = entry->d_name;
		// Entering "." or ".." would send the walk in circles; a name such as "..." is kept.
		if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
			continue;
		int folderFd = dirfd(folder.stream);
		Candidate candidate(folderFd, folder.path, name);
		bool isFolder = entry->d_type == DT_DIR;
		// Some file systems give no type. The stat result is cached in the candidate, so the
		// predicate can reuse it.
		if (entry->d_type == DT_UNKNOWN) {
			struct stat info;
			isFolder = candidate.Stat(&info) && S_ISDIR(info.st_mode);
		}
		if (fPredicate->Matches(candidate)) {
			*ref = entry_ref(int64(fDevice), folder.inode, name);
			ref->directoryPath = folder.path;
			if (isFolder) {
				fPendingFolder = name;
				fHasPending = true;
			}
			return B_OK;
		}
		if (isFolder) {
			std::string path = Join(folder.path, name);
			Enter(folderFd, name, path);
		}
	}
}

} // namespace quibo
