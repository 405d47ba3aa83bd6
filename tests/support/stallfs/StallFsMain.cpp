// quibo-stall-fs: a read-only FUSE mirror of a folder whose reads stall on
// demand, for the tests and benchmarks of playback from slow storage.
//
//   quibo-stall-fs SOURCE MOUNTPOINT      (runs in the foreground until
//                                          unmounted: fusermount3 -u MOUNTPOINT)
//
// Two files at the mount's root, not listed, control it:
//   .stall   write a command:  "block MS"        reads wait until MS ms from now
//                              "delay MS [FOR]"  each read waits MS ms (for the next
//                                                FOR ms; without FOR, until "go")
//                              "eio"             reads fail with EIO (until "go")
//                              "go"              reads run at once again, and the
//                                                ones waiting are released
//            (reads already waiting follow each new command). A command that
//            ends in "file PATH" (PATH from the mount's root, without a leading
//            slash) is for that file alone; a read follows both its file's
//            command and the one for every file. "go" without a file clears
//            every file's too.
//   .stats   read "reads N\nstalled N\nbytes N\nopens N\nfailed N\n": the reads of
//            mirrored files so far, those that waited, the bytes they returned,
//            the opens of mirrored files and the reads that failed.
// Every mirrored file is opened for direct I/O, so each read of a player
// reaches the mirror (the page cache would hide a stall the second time).
// The loop is multi-threaded: a stalled read never holds the control files.
#define FUSE_USE_VERSION 31

#include "kernel/Mutex.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

constexpr const char* kControl = "/.stall";
constexpr const char* kStats = "/.stats";

// What the control file last asked for, for every file and for each file
// named, and the counts of .stats. Thread-safe.
class Stall
{
public:
	// Applies one command line; false when it is not one.
	bool Command(const std::string& text)
	{
		std::string line = text;
		while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
			line.pop_back();
		std::string file;
		if (size_t at = line.find(" file "); at != std::string::npos) {
			file = line.substr(at + 6);
			line.erase(at);
			if (file.empty())
				return false;
		}
		char word[16] = {};
		long first = -1, second = -1;
		int fields = sscanf(line.c_str(), "%15s %ld %ld", word, &first, &second);
		quibo::MutexLock lock(fMutex);
		Clock::time_point now = Clock::now();
		Rule& rule = file.empty() ? fAll : fFiles[file];
		if (fields >= 1 && strcmp(word, "go") == 0) {
			rule = Rule{now, now, {}, false};
			if (file.empty())
				fFiles.clear();
		} else if (fields == 2 && strcmp(word, "block") == 0 && first >= 0) {
			rule.blockUntil = now + std::chrono::milliseconds(first);
		} else if (fields >= 2 && strcmp(word, "delay") == 0 && first >= 0) {
			rule.delay = std::chrono::milliseconds(first);
			rule.delayUntil = fields == 3 && second >= 0 ? now + std::chrono::milliseconds(second)
			                                             : Clock::time_point::max();
		} else if (fields == 1 && strcmp(word, "eio") == 0) {
			rule.failing = true;
		} else {
			return false;
		}
		fRelease++;
		fChanged.notify_all();
		return true;
	}

	// Called before a read of a mirrored file (its path from the root, with
	// its slash): counts it and waits as asked. A read that waits looks
	// again at each command: "go" lets it go on, a longer block holds it
	// longer. The error the read gives: 0 for none, EIO when asked, EINTR
	// when the reader was interrupted while it waited (its process ends: a
	// signal interrupts a read of a mount only as far as its file system
	// lets it go).
	int BeforeRead(const char* path)
	{
		const std::string file = path[0] == '/' ? path + 1 : path;
		quibo::MutexLock lock(fMutex);
		fReads++;
		Clock::time_point start = Clock::now();
		bool stalled = false;
		for (;;) {
			Clock::time_point until = Until(fAll, start);
			bool failing = fAll.failing;
			if (auto found = fFiles.find(file); found != fFiles.end()) {
				until = std::max(until, Until(found->second, start));
				failing = failing || found->second.failing;
			}
			if (until <= Clock::now()) {
				if (failing)
					fFailed++;
				return failing ? EIO : 0;
			}
			if (!stalled)
				fStalled++;
			stalled = true;
			if (fuse_interrupted())
				return EINTR;
			long release = fRelease;
			lock.WaitUntil(fChanged, std::min(until, Clock::now() + kInterruptCheck),
			               [&]() REQUIRES(fMutex) { return fRelease != release; });
		}
	}

	void AfterRead(ssize_t bytes)
	{
		quibo::MutexLock lock(fMutex);
		if (bytes > 0)
			fBytes += bytes;
	}

	void Opened()
	{
		quibo::MutexLock lock(fMutex);
		fOpens++;
	}

	std::string Stats()
	{
		quibo::MutexLock lock(fMutex);
		return "reads " + std::to_string(fReads) + "\nstalled " + std::to_string(fStalled) +
		       "\nbytes " + std::to_string(fBytes) + "\nopens " + std::to_string(fOpens) +
		       "\nfailed " + std::to_string(fFailed) + "\n";
	}

private:
	// How often a waiting read looks whether its reader was interrupted.
	static constexpr std::chrono::milliseconds kInterruptCheck{20};

	struct Rule {
		Clock::time_point blockUntil{};
		Clock::time_point delayUntil{};
		Clock::duration delay{};
		bool failing = false;
	};

	static Clock::time_point Until(const Rule& rule, Clock::time_point start)
	{
		Clock::time_point until = rule.blockUntil;
		if (start < rule.delayUntil)
			until = std::max(until, start + rule.delay);
		return until;
	}

	quibo::Mutex fMutex;
	std::condition_variable fChanged;
	Rule fAll GUARDED_BY(fMutex);
	std::map<std::string, Rule> fFiles GUARDED_BY(fMutex);
	long fRelease GUARDED_BY(fMutex) = 0;
	long fReads GUARDED_BY(fMutex) = 0;
	long fStalled GUARDED_BY(fMutex) = 0;
	long fOpens GUARDED_BY(fMutex) = 0;
	long fFailed GUARDED_BY(fMutex) = 0;
	long long fBytes GUARDED_BY(fMutex) = 0;
};

Stall gStall;
std::string gSource;

// File handles of the control files; a mirrored file's handle is its fd.
constexpr uint64_t kControlHandle = ~uint64_t(0);
constexpr uint64_t kStatsHandle = ~uint64_t(0) - 1;

bool is_control(const char* path)
{
	return strcmp(path, kControl) == 0 || strcmp(path, kStats) == 0;
}

std::string source_path(const char* path)
{
	return gSource + path;
}

int mirror_getattr(const char* path, struct stat* st, fuse_file_info*)
{
	if (is_control(path)) {
		memset(st, 0, sizeof *st);
		st->st_mode = S_IFREG | (strcmp(path, kControl) == 0 ? 0600 : 0400);
		st->st_nlink = 1;
		st->st_uid = getuid();
		st->st_gid = getgid();
		return 0;
	}
	if (lstat(source_path(path).c_str(), st) < 0)
		return -errno;
	// Read-only: the mirror takes no writes.
	st->st_mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
	return 0;
}

int mirror_readlink(const char* path, char* buffer, size_t size)
{
	ssize_t length = readlink(source_path(path).c_str(), buffer, size - 1);
	if (length < 0)
		return -errno;
	buffer[length] = '\0';
	return 0;
}

int mirror_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                   fuse_readdir_flags)
{
	DIR* folder = opendir(source_path(path).c_str());
	if (folder == nullptr)
		return -errno;
	while (dirent* entry = readdir(folder)) {
		struct stat st = {};
		st.st_ino = entry->d_ino;
		st.st_mode = mode_t(entry->d_type) << 12;
		if (fill(buffer, entry->d_name, &st, 0, fuse_fill_dir_flags(0)) != 0)
			break;
	}
	closedir(folder);
	return 0;
}

int mirror_open(const char* path, fuse_file_info* info)
{
	int access = info->flags & O_ACCMODE;
	info->direct_io = 1;
	if (strcmp(path, kControl) == 0) {
		info->fh = kControlHandle;
		return 0;
	}
	if (strcmp(path, kStats) == 0) {
		info->fh = kStatsHandle;
		return access == O_RDONLY ? 0 : -EACCES;
	}
	if (access != O_RDONLY)
		return -EROFS;
	int fd = open(source_path(path).c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -errno;
	gStall.Opened();
	info->fh = uint64_t(fd);
	return 0;
}

int mirror_read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* info)
{
	if (info->fh == kControlHandle)
		return 0;
	if (info->fh == kStatsHandle) {
		std::string stats = gStall.Stats();
		if (offset >= off_t(stats.size()))
			return 0;
		size_t count = std::min(size, stats.size() - size_t(offset));
		std::copy_n(stats.data() + offset, count, buffer);
		return int(count);
	}
	if (int error = gStall.BeforeRead(path); error != 0)
		return -error;
	ssize_t got = pread(int(info->fh), buffer, size, offset);
	if (got < 0)
		return -errno;
	gStall.AfterRead(got);
	return int(got);
}

int mirror_write(const char*, const char* buffer, size_t size, off_t, fuse_file_info* info)
{
	if (info->fh != kControlHandle)
		return -EROFS;
	return gStall.Command(std::string(buffer, size)) ? int(size) : -EINVAL;
}

// "echo ... > .stall" truncates first.
int mirror_truncate(const char* path, off_t, fuse_file_info*)
{
	return strcmp(path, kControl) == 0 ? 0 : -EROFS;
}

int mirror_release(const char*, fuse_file_info* info)
{
	if (info->fh != kControlHandle && info->fh != kStatsHandle)
		close(int(info->fh));
	return 0;
}

int mirror_statfs(const char* path, struct statvfs* st)
{
	return statvfs(source_path(path).c_str(), st) < 0 ? -errno : 0;
}

void* mirror_init(fuse_conn_info*, fuse_config* config)
{
	// The mirror's files do not change under it; what matters is that reads
	// are not answered from a cache.
	config->kernel_cache = 0;
	config->direct_io = 1;
	return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 3 || argv[1][0] == '-') {
		fprintf(stderr,
		        "usage: %s SOURCE MOUNTPOINT\n"
		        "  echo 'block MS' | 'delay MS [FOR]' | 'eio' | 'go' [file PATH] > "
		        "MOUNTPOINT/.stall\n"
		        "  cat MOUNTPOINT/.stats\n"
		        "  fusermount3 -u MOUNTPOINT\n",
		        argv[0]);
		return 2;
	}
	char* source = realpath(argv[1], nullptr);
	if (source == nullptr) {
		fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], strerror(errno));
		return 1;
	}
	gSource = source;
	free(source);

	fuse_operations operations = {};
	operations.getattr = mirror_getattr;
	operations.readlink = mirror_readlink;
	operations.readdir = mirror_readdir;
	operations.open = mirror_open;
	operations.read = mirror_read;
	operations.write = mirror_write;
	operations.truncate = mirror_truncate;
	operations.release = mirror_release;
	operations.statfs = mirror_statfs;
	operations.init = mirror_init;

	// Foreground, multi-threaded; auto_unmount: the mount goes when this
	// process does, even killed. A waiting read whose reader is interrupted
	// (its process ends) is let go: the kernel tells the mirror
	// (fuse_interrupted), as a network share's client is told.
	char* arguments[] = {argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-o"),
	                     const_cast<char*>("auto_unmount,fsname=quibo-stall")};
	return fuse_main(int(std::size(arguments)), arguments, &operations, nullptr);
}
