/*
 * Runs a mirror file system in a child process for a test and steers its reads from outside. The
 * constructor makes a temporary folder, forks the program and polls until its mount shows up; a
 * failure ends up in fError, with fMounted still false. From then on, control goes through files
 * inside the mount: Command writes a line to .stall, and Stat reads counters back from .stats.
 * Unmount releases stalled reads, detaches the mount and ends the program, and the destructor does
 * this before removing the folder.
 */
#include "StallFs.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace quibo::testing
{

namespace
{

constexpr int kMountWatchdogMs = 10000;
// After a lazy unmount the program stays while a file of the mount is open:
// it is told to end after this.
constexpr int kUnmountGraceMs = 1000;
// Spent up to twice in Unmount: once after SIGTERM and again after SIGKILL.
constexpr int kExitWatchdogMs = 5000;

void sleep_ms(int ms)
{
	// tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500000000 ns.
	timespec time = {ms / 1000, (ms % 1000) * 1000000L};
	nanosleep(&time, nullptr);
}

// A file that cannot be opened reads as "", which Stat then turns into -1.
std::string read_all(const std::string& path)
{
	std::string text;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return text;
	char buffer[512];
	ssize_t got;
	while ((got = read(fd, buffer, sizeof buffer)) > 0)
		text.append(buffer, size_t(got));
	close(fd);
	return text;
}

// Runs a program found on PATH and returns its exit status (-1: none).
int run(const char* const* argv)
{
	pid_t child;
	if (posix_spawnp(&child, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
	    0)
		return -1;
	int status = 0;
	while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits up to ms for the child to end; true when it did.
bool wait_exit(pid_t child, int ms)
{
	for (int waited = 0;; waited += 10) {
		int status;
		pid_t done = waitpid(child, &status, WNOHANG);
		// ECHILD means there is no such child left to wait for, so it counts as ended.
		if (done == child || (done < 0 && errno == ECHILD))
			return true;
		if (waited >= ms)
			return false;
		sleep_ms(10);
	}
}

// A mounted file system has a device number of its own; until the mount is there, the folder
// shares its parent's.
bool is_mount_point(const std::string& path, const std::string& parent)
{
	struct stat inner, outer;
	return stat(path.c_str(), &inner) == 0 && stat(parent.c_str(), &outer) == 0 &&
	       inner.st_dev != outer.st_dev;
}

std::string folder_of(const std::string& mount)
{
	return mount.substr(0, mount.rfind('/'));
}

} // namespace

bool StallFs::Available(std::string* why)
{
	if (access("/dev/fuse", R_OK | W_OK) != 0) {
		*why = std::string("no usable /dev/fuse (") + strerror(errno) + ")";
		return false;
	}
	if (access(QUIBO_STALL_FS, X_OK) != 0) {
		*why = std::string(QUIBO_STALL_FS) + " is not built";
		return false;
	}
	return true;
}

StallFs::StallFs(const std::string& source)
{
	const char* base = getenv("TMPDIR");
	std::string pattern =
	        std::string(base != nullptr && *base ? base : "/tmp") + "/quibo-stall.XXXXXX";
	// mkdtemp fills in the X's in place, so pattern is the real folder's name from here on.
	if (mkdtemp(pattern.data()) == nullptr) {
		fError = "mkdtemp: " + std::string(strerror(errno));
		return;
	}
	fMount = pattern + "/mnt";
	std::string log = pattern + "/log";
	mkdir(fMount.c_str(), 0700);

	const char* argv[] = {QUIBO_STALL_FS, source.c_str(), fMount.c_str(), nullptr};
	pid_t parent = getpid();
	fProgram = fork();
	if (fProgram == 0) {
		// Should the test die, the mirror unmounts itself.
		prctl(PR_SET_PDEATHSIG, SIGTERM);
		// If the test died between fork and prctl, the death signal would never come; a changed
		// parent reveals that.
		if (getppid() != parent)
			_exit(1);
		int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (fd >= 0) {
			dup2(fd, STDOUT_FILENO);
			dup2(fd, STDERR_FILENO);
		}
		execv(argv[0], const_cast<char* const*>(argv));
		_exit(127);
	}
	if (fProgram < 0) {
		fError = "fork: " + std::string(strerror(errno));
		return;
	}
	for (int waited = 0; waited < kMountWatchdogMs; waited += 10) {
		if (is_mount_point(fMount, pattern)) {
			fMounted = true;
			return;
		}
		int status;
		if (waitpid(fProgram, &status, WNOHANG) == fProgram) {
			fProgram = -1;
			fError = "quibo-stall-fs ended before mounting: " + read_all(log);
			return;
		}
		sleep_ms(10);
	}
	// fProgram stays set here, so Unmount still ends the late program.
	fError = "not mounted within 10 s: " + read_all(log);
}

StallFs::~StallFs()
{
	Unmount();
	if (fMount.empty())
		return;
	std::string folder = folder_of(fMount);
	// rmdir takes only an empty folder, so a mount that is still attached keeps its files.
	rmdir(fMount.c_str());
	unlink((folder + "/log").c_str());
	rmdir(folder.c_str());
}

bool StallFs::Unmount()
{
	// Makes a second call harmless, such as the destructor's after a test's own.
	if (fProgram <= 0)
		return !fMounted;
	if (fMounted)
		Release();
	// Lazy: a file the test left open does not keep the mount.
	const char* argv[] = {"fusermount3", "-u", "-z", fMount.c_str(), nullptr};
	bool unmounted = run(argv) == 0;
	bool ended = wait_exit(fProgram, kUnmountGraceMs);
	if (!ended) {
		kill(fProgram, SIGTERM);
		ended = wait_exit(fProgram, kExitWatchdogMs);
	}
	if (!ended) {
		kill(fProgram, SIGKILL);
		wait_exit(fProgram, kExitWatchdogMs);
	}
	fProgram = -1;
	fMounted = false;
	return unmounted && ended;
}

bool StallFs::Command(const std::string& line, const std::string& file)
{
	if (!fMounted)
		return false;
	int fd = open(Path(".stall").c_str(), O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	// For example "block 200 file a.flac"; without a file, just "block 200".
	std::string text = line + (file.empty() ? "" : " file " + file) + "\n";
	bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
	close(fd);
	return written;
}

bool StallFs::Block(bigtime_t duration, const std::string& file)
{
	// Microseconds in, whole milliseconds out: 2500 is sent as 2, and anything under 1000 as 0.
	return Command("block " + std::to_string(duration / 1000), file);
}

bool StallFs::Delay(bigtime_t perRead, bigtime_t duration, const std::string& file)
{
	std::string line = "delay " + std::to_string(perRead / 1000);
	if (duration > 0)
		line += " " + std::to_string(duration / 1000);
	return Command(line, file);
}

bool StallFs::FailReads(const std::string& file)
{
	return Command("eio", file);
}

bool StallFs::Release(const std::string& file)
{
	return Command("go", file);
}

int64 StallFs::Stat(const char* name) const
{
	std::string stats = read_all(fMount + "/.stats");
	std::string key = std::string(name) + " ";
	size_t at = stats.find(key);
	// With "reads 12" in the text, the number is parsed from just after the key and its space,
	// giving 12.
	return at == std::string::npos ? -1 : strtoll(stats.c_str() + at + key.size(), nullptr, 10);
}

int64 StallFs::Reads() const
{
	return Stat("reads");
}

int64 StallFs::StalledReads() const
{
	return Stat("stalled");
}

int64 StallFs::Opens() const
{
	return Stat("opens");
}

int64 StallFs::FailedReads() const
{
	return Stat("failed");
}

bool StallFs::WaitForStalledReads(int64 count, bigtime_t timeout) const
{
	// The count is checked before the time, so a timeout of 0 still looks once; 12000 looks at 0,
	// 5, 10 and 15 ms.
	for (bigtime_t waited = 0;; waited += 5000) {
		if (StalledReads() >= count)
			return true;
		if (waited >= timeout)
			return false;
		sleep_ms(5);
	}
}

} // namespace quibo::testing
