// The software mixer: our own volume and mute, kept per user in the file
// "mixer" of the runtime folder, applied to the samples by the audio stream.
//
// The file is read and written whole (pread/pwrite of one small record)
// under flock, so every process sees one consistent state and a truncated
// or foreign file can never crash a reader. Each process keeps the gains it
// applies in one atomic word, refreshed by a thread that blocks on inotify
// events of the file: the audio thread only loads that word.

#include "media/mixer/SoftwareMixer.h"

#include "kernel/Mutex.h"
#include "kernel/RuntimeFolder.h"
#include "kernel/UniqueFd.h"
#include "media/mixer/Mixer.h"
#include "media/output/AudioOutput.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quibo
{

namespace
{

constexpr uint32 kMagic = FourCC("QMIX");
constexpr uint32 kVersion = 1;
const char kFileName[] = "mixer";

// The file's bytes (host byte order: the file never leaves the machine).
struct StateRecord {
	uint32 magic = kMagic;
	uint32 version = kVersion;
	uint32 changes = 0;
	float volume[2] = {1.0f, 1.0f};
	uint32 muted = 0;
	uint32 reserved[2] = {0, 0};
};
static_assert(sizeof(StateRecord) == 32);

bool IsValid(const StateRecord& record)
{
	auto fraction = [](float value) { return std::isfinite(value) && value >= 0 && value <= 1; };
	return record.magic == kMagic && record.version == kVersion && fraction(record.volume[0]) &&
	       fraction(record.volume[1]) && record.muted <= 1;
}

MixerState StateOf(const StateRecord& record)
{
	MixerState state;
	state.volume[0] = record.volume[0];
	state.volume[1] = record.volume[1];
	state.muted = record.muted != 0;
	return state;
}

// What the audio stream applies: both gains in one word, so one load reads
// a matching pair.
std::atomic<uint64> sGains{0};
std::atomic<int> sUsers{0};
static_assert(std::atomic<uint64>::is_always_lock_free);

// The fraction is a loudness scale, not an amplitude: the gain is its cube,
// as PulseAudio's own volumes are, so half way sounds about half as loud
// and the software mixer feels like the other two.
float GainOf(float volume)
{
	return volume * volume * volume;
}

void PublishGains(const MixerState& state)
{
	uint32 bits[2];
	for (int c = 0; c < 2; c++) {
		float gain = state.muted ? 0.0f : GainOf(state.volume[c]);
		memcpy(&bits[c], &gain, 4);
	}
	sGains.store(uint64(bits[0]) | (uint64(bits[1]) << 32), std::memory_order_release);
}

class FileLock
{
public:
	FileLock(int fd, int operation) : fFd(fd)
	{
		while (flock(fFd, operation) != 0 && errno == EINTR) {
		}
	}
	~FileLock() { flock(fFd, LOCK_UN); }
	FileLock(const FileLock&) = delete;
	FileLock& operator=(const FileLock&) = delete;

private:
	int fFd;
};

std::string ErrnoText(const std::string& what, int error)
{
	return what + ": " + strerror(error);
}

// The application kit's runtime folder ($XDG_RUNTIME_DIR/quibo, or a
// private folder under /tmp), so the state lives beside the sockets.
status_t StateFolder(std::string* path, std::string* why)
{
	status_t status = runtime_folder(path);
	if (status != B_OK)
		*why = std::string("no private runtime folder: ") + status_text(status);
	return status;
}

class SoftwareMixer : public MixerBackend
{
public:
	explicit SoftwareMixer(ChangeHook hook) : fHook(std::move(hook)) {}
	~SoftwareMixer() override;

	status_t Start(std::string* why);

	const char* Name() const override { return "software"; }
	status_t GetState(MixerState* state) override;
	status_t SetVolume(const float volume[2]) override;
	status_t SetMute(bool muted) override;

private:
	// These run with fLock held.
	status_t OpenFile(std::string* why) REQUIRES(fLock);
	bool ReadValidRecord(StateRecord* record) REQUIRES(fLock);
	status_t ReadRecord(StateRecord* record) REQUIRES(fLock);
	status_t WriteRecord(StateRecord record) REQUIRES(fLock);
	status_t ReopenIfReplaced() REQUIRES(fLock);
	// Reads, changes and writes the record under fLock.
	status_t Update(const std::function<void(StateRecord&)>& change) EXCLUDES(fLock);

	void WatchLoop();

	ChangeHook fHook;
	std::string fPath;
	quibo::Mutex fLock; // flock only excludes other open files
	UniqueFd fFile GUARDED_BY(fLock);
	UniqueFd fInotify;
	int fWatch GUARDED_BY(fLock) = -1;
	UniqueFd fQuit;
	std::thread fWatcher;
};

SoftwareMixer::~SoftwareMixer()
{
	if (fWatcher.joinable()) {
		uint64 one = 1;
		ssize_t written = write(fQuit.Get(), &one, sizeof(one));
		(void)written;
		fWatcher.join();
	}
	sUsers.fetch_sub(1, std::memory_order_relaxed);
}

status_t SoftwareMixer::Start(std::string* why)
{
	sUsers.fetch_add(1, std::memory_order_relaxed);
	std::string folder;
	status_t status = StateFolder(&folder, why);
	if (status != B_OK)
		return status;
	fPath = folder + "/" + kFileName;

	MixerState state;
	{
		quibo::MutexLock lock(fLock);
		fInotify.Reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
		fQuit.Reset(eventfd(0, EFD_CLOEXEC));
		if (fInotify.Get() < 0 || fQuit.Get() < 0) {
			*why = ErrnoText("cannot watch " + fPath, errno);
			return status_from_errno(errno);
		}
		status = OpenFile(why);
		StateRecord record;
		if (status == B_OK)
			status = ReadRecord(&record);
		if (status != B_OK)
			return status;
		state = StateOf(record);
	}
	PublishGains(state);
	fWatcher = std::thread([this] {
		pthread_setname_np(pthread_self(), "software mixer");
		WatchLoop();
	});
	return B_OK;
}

status_t SoftwareMixer::OpenFile(std::string* why)
{
	std::string ignored;
	if (why == nullptr)
		why = &ignored;
	int fd = open(fPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0 && errno == ELOOP) {
		// A symbolic link has no business here: replace it by our file.
		unlink(fPath.c_str());
		fd = open(fPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
	}
	if (fd < 0) {
		*why = ErrnoText("cannot open " + fPath, errno);
		return status_from_errno(errno);
	}
	UniqueFd file(fd);
	struct stat info;
	if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
		*why = fPath + " is not a file of this user";
		return B_PERMISSION_DENIED;
	}
	int watch = inotify_add_watch(fInotify.Get(), fPath.c_str(),
	                              IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
	                                      IN_DONT_FOLLOW);
	if (watch < 0) {
		*why = ErrnoText("cannot watch " + fPath, errno);
		return status_from_errno(errno);
	}
	if (fWatch >= 0 && fWatch != watch)
		inotify_rm_watch(fInotify.Get(), fWatch);
	fWatch = watch;
	fFile.Reset(file.Release());
	return B_OK;
}

bool SoftwareMixer::ReadValidRecord(StateRecord* record)
{
	struct stat info;
	return pread(fFile.Get(), record, sizeof(*record), 0) == ssize_t(sizeof(*record)) &&
	       IsValid(*record) && fstat(fFile.Get(), &info) == 0 &&
	       info.st_size == ssize_t(sizeof(*record));
}

status_t SoftwareMixer::ReadRecord(StateRecord* record)
{
	{
		FileLock lock(fFile.Get(), LOCK_SH);
		if (ReadValidRecord(record))
			return B_OK;
	}
	// New, cut short, too long or scribbled on: start again from the
	// defaults (full volume, sound on), unless another process just did.
	FileLock lock(fFile.Get(), LOCK_EX);
	if (ReadValidRecord(record))
		return B_OK;
	*record = StateRecord();
	if (pwrite(fFile.Get(), record, sizeof(*record), 0) != ssize_t(sizeof(*record)) ||
	    ftruncate(fFile.Get(), sizeof(*record)) != 0)
		return status_from_errno(errno);
	return B_OK;
}

status_t SoftwareMixer::WriteRecord(StateRecord record)
{
	FileLock lock(fFile.Get(), LOCK_EX);
	StateRecord old;
	if (pread(fFile.Get(), &old, sizeof(old), 0) == ssize_t(sizeof(old)) && IsValid(old))
		record.changes = old.changes + 1;
	// The write itself is the change notice: every watcher's inotify sees it.
	if (pwrite(fFile.Get(), &record, sizeof(record), 0) != ssize_t(sizeof(record)))
		return status_from_errno(errno);
	struct stat info;
	if (fstat(fFile.Get(), &info) == 0 && info.st_size != ssize_t(sizeof(record)) &&
	    ftruncate(fFile.Get(), sizeof(record)) != 0)
		return status_from_errno(errno);
	return B_OK;
}

status_t SoftwareMixer::ReopenIfReplaced()
{
	struct stat byPath, byFile;
	if (fstat(fFile.Get(), &byFile) == 0 && lstat(fPath.c_str(), &byPath) == 0 &&
	    byPath.st_ino == byFile.st_ino && byPath.st_dev == byFile.st_dev)
		return B_OK;
	// Removed or replaced: carry our state over to a file at the path.
	StateRecord record;
	if (ReadRecord(&record) != B_OK)
		record = StateRecord();
	status_t status = OpenFile(nullptr);
	if (status != B_OK)
		return status;
	StateRecord current;
	if (pread(fFile.Get(), &current, sizeof(current), 0) == ssize_t(sizeof(current)) &&
	    IsValid(current))
		return B_OK;
	return WriteRecord(record);
}

status_t SoftwareMixer::GetState(MixerState* state)
{
	quibo::MutexLock lock(fLock);
	ReopenIfReplaced();
	StateRecord record;
	status_t status = ReadRecord(&record);
	if (status == B_OK)
		*state = StateOf(record);
	return status;
}

status_t SoftwareMixer::Update(const std::function<void(StateRecord&)>& change)
{
	quibo::MutexLock lock(fLock);
	ReopenIfReplaced();
	StateRecord record;
	status_t status = ReadRecord(&record);
	if (status != B_OK)
		return status;
	change(record);
	status = WriteRecord(record);
	if (status == B_OK)
		PublishGains(StateOf(record));
	return status;
}

status_t SoftwareMixer::SetVolume(const float volume[2])
{
	if (std::isnan(volume[0]) || std::isnan(volume[1]))
		return B_BAD_VALUE;
	return Update([volume](StateRecord& record) {
		for (int c = 0; c < 2; c++)
			record.volume[c] = std::fmin(std::fmax(volume[c], 0.0f), 1.0f);
	});
}

status_t SoftwareMixer::SetMute(bool muted)
{
	return Update([muted](StateRecord& record) { record.muted = muted ? 1 : 0; });
}

void SoftwareMixer::WatchLoop()
{
	alignas(inotify_event) char events[4096];
	pollfd fds[2] = {{fInotify.Get(), POLLIN, 0}, {fQuit.Get(), POLLIN, 0}};
	while (true) {
		// No timeout: the thread sleeps until the file changes.
		if (poll(fds, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		if (fds[1].revents != 0)
			return;
		while (read(fInotify.Get(), events, sizeof(events)) > 0) {
		}
		MixerState state;
		{
			quibo::MutexLock lock(fLock);
			ReopenIfReplaced();
			StateRecord record;
			if (ReadRecord(&record) != B_OK)
				continue;
			state = StateOf(record);
			// Under the lock, so an older state never overtakes a newer one.
			PublishGains(state);
		}
		if (fHook)
			fHook(state);
	}
}

// With QUIBO_MIXER=software the stream applies our gains even in a process
// that never asks the media roster for the mixer.
struct ForcedSoftwareMixer {
	ForcedSoftwareMixer()
	{
		const char* forced = getenv("QUIBO_MIXER");
		if (forced != nullptr && strcmp(forced, "software") == 0) {
			status_t error;
			fMixer = make_software_mixer(nullptr, &error);
		}
	}
	std::unique_ptr<MixerBackend> fMixer;
};

ForcedSoftwareMixer sForcedMixer;

} // namespace

std::unique_ptr<MixerBackend> make_software_mixer(MixerBackend::ChangeHook hook, status_t* error,
                                                  std::string* why)
{
	// The stream applies the gains from the first software mixer on.
	AudioOutput::SetGainSource(&software_mixer_gains);
	return start_mixer(std::make_unique<SoftwareMixer>(std::move(hook)), error, why);
}

bool software_mixer_gains(float gains[2])
{
	if (sUsers.load(std::memory_order_relaxed) == 0)
		return false;
	uint64 packed = sGains.load(std::memory_order_acquire);
	uint32 bits[2] = {uint32(packed), uint32(packed >> 32)};
	memcpy(&gains[0], &bits[0], 4);
	memcpy(&gains[1], &bits[1], 4);
	return true;
}

} // namespace quibo
