// stallfs: a FUSE file system that shows the files of one folder and holds
// up the reads of those named "stall*", as a network share whose reads
// stall does. The first FIRST_STALLED - 1 opens of such a file read at full
// speed (the playlist's look at what it is, on the application's thread,
// opens it twice); from then on, the first read of each open waits for the
// stated time (the player's open of it). Each open is told on standard
// error.
//   stallfs SOURCE MOUNTPOINT STALL_MS FIRST_STALLED   (until unmounted)
#define FUSE_USE_VERSION 31

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

std::string gSource;
int gStallMs = 0;
int gFirstStalled = 1;
std::mutex gLock;
std::map<std::string, int> gOpens; // per path, under gLock

std::string Real(const char* path)
{
	return gSource + path;
}

bool IsStalled(const char* path)
{
	const char* name = strrchr(path, '/');
	return name != nullptr && strncmp(name + 1, "stall", 5) == 0;
}

int GetAttr(const char* path, struct stat* info, fuse_file_info*)
{
	return lstat(Real(path).c_str(), info) == 0 ? 0 : -errno;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags)
{
	DIR* folder = opendir(Real(path).c_str());
	if (folder == nullptr)
		return -errno;
	while (dirent* entry = readdir(folder))
		fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags(0));
	closedir(folder);
	return 0;
}

// One open file: its descriptor, and whether its first read must wait;
// fh is its number in gFiles.
struct OpenFile {
	int fd;
	bool wait;
};
std::map<uint64_t, OpenFile> gFiles; // under gLock
uint64_t gLastFile = 0;              // under gLock

int Open(const char* path, fuse_file_info* file)
{
	int fd = open(Real(path).c_str(), O_RDONLY);
	if (fd < 0)
		return -errno;
	std::lock_guard<std::mutex> guard(gLock);
	bool wait = false;
	if (IsStalled(path)) {
		int count = ++gOpens[path];
		wait = count >= gFirstStalled;
		fprintf(stderr, "stallfs: open %d of %s%s\n", count, path, wait ? ", stalled" : "");
	}
	file->fh = ++gLastFile;
	gFiles[file->fh] = {fd, wait};
	file->direct_io = 1; // every read reaches here, none from the page cache
	return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file)
{
	int fd = -1;
	bool wait = false;
	{
		std::lock_guard<std::mutex> guard(gLock);
		OpenFile& open = gFiles.at(file->fh);
		fd = open.fd;
		wait = open.wait;
		open.wait = false;
	}
	if (wait)
		std::this_thread::sleep_for(std::chrono::milliseconds(gStallMs));
	ssize_t got = pread(fd, buffer, size, offset);
	return got < 0 ? -errno : int(got);
}

int Release(const char*, fuse_file_info* file)
{
	std::lock_guard<std::mutex> guard(gLock);
	close(gFiles.at(file->fh).fd);
	gFiles.erase(file->fh);
	return 0;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 5) {
		fprintf(stderr, "usage: stallfs SOURCE MOUNTPOINT STALL_MS FIRST_STALLED\n");
		return 2;
	}
	gSource = argv[1];
	gStallMs = atoi(argv[3]);
	gFirstStalled = atoi(argv[4]);
	fuse_operations operations = {};
	operations.getattr = GetAttr;
	operations.readdir = ReadDir;
	operations.open = Open;
	operations.read = Read;
	operations.release = Release;
	char* args[] = {argv[0],
	                const_cast<char*>("-f"),
	                const_cast<char*>("-o"),
	                const_cast<char*>("ro,default_permissions"),
	                argv[2],
	                nullptr};
	return fuse_main(5, args, &operations, nullptr);
}
