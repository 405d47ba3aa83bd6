#include "media/ReadAhead.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quibo
{

namespace
{

// Kept behind the last read, for the demuxer's small steps back.
constexpr int64 kKeptBehind = 256 * 1024;
// Blocks of the reading thread: small first, so that the first sound does
// not wait for a large read, then large.
constexpr int64 kFirstBlock = 64 * 1024;
constexpr int64 kBlock = 1024 * 1024;
// A read this far past what is held waits for the thread; further on, the
// thread starts over there.
constexpr int64 kNearAhead = 2 * kBlock;

std::atomic<bigtime_t> sTestTime{0};

} // namespace

void set_read_ahead_time_for_testing(bigtime_t time)
{
	sTestTime.store(time);
}

std::shared_ptr<ReadAhead> ReadAhead::Open(const char* path, status_t* error)
{
	UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
	struct stat info;
	if (!fd || fstat(fd.Get(), &info) != 0) {
		*error = errno == ENOENT ? B_ENTRY_NOT_FOUND : B_FILE_ERROR;
		return nullptr;
	}
	*error = B_OK;
	return std::shared_ptr<ReadAhead>(new ReadAhead(std::move(fd), int64(info.st_size)));
}

ReadAhead::~ReadAhead()
{
	StopReading();
	if (fThread.joinable())
		fThread.join();
}

void ReadAhead::StopReading()
{
	MutexLock lock(fLock);
	fQuit = true;
	fChanged.notify_all();
}

void ReadAhead::StartReading(bigtime_t duration)
{
	MutexLock lock(fLock);
	if (fReading || fQuit)
		return;
	bigtime_t time = sTestTime.load() > 0 ? sTestTime.load() : kReadAheadTime;
	int64 ahead = kReadAheadMaxBytes;
	if (duration > 0)
		ahead = int64(double(fSize) * double(time) / double(duration));
	// A test's short bound is taken as it is.
	int64 least = sTestTime.load() > 0 ? kFirstBlock : kReadAheadMinBytes;
	fAhead = std::clamp(ahead, least, kReadAheadMaxBytes);
	// Blocks end at the bound, or are the first block past it.
	fCapacity = std::min(fSize, fAhead + kKeptBehind + kFirstBlock);
	if (fCapacity <= 0)
		return;
	// A file the buffer holds whole is read from its start.
	fBuffer.reset(new uint8[size_t(fCapacity)]);
	fStart = fEnd = fCapacity == fSize ? 0 : fWanted;
	fReading = true;
	fThread = std::thread(&ReadAhead::Run, this);
}

int64 ReadAhead::NextBlock() const
{
	bool whole = fCapacity == fSize;
	int64 held = fEnd - fWanted;
	if (fQuit || fError != 0 || fEnd >= fSize || (!whole && held >= fAhead))
		return 0;
	// Once full, it waits until a quarter has been read, then reads large
	// blocks again, up to the bound.
	if (!whole && !fFilling && held >= fAhead - fAhead / 4)
		return 0;
	int64 start = std::clamp(fWanted - kKeptBehind, fStart, fEnd);
	int64 room = fCapacity - (fEnd - start);
	int64 block = held < kFirstBlock ? kFirstBlock : kBlock;
	if (!whole)
		block = std::clamp(fAhead - held, std::min(kFirstBlock, block), block);
	// In one piece of the ring.
	int64 contiguous = fCapacity - fEnd % fCapacity;
	return std::max<int64>(std::min({block, room, fSize - fEnd, contiguous}), 0);
}

void ReadAhead::Run()
{
	pthread_setname_np(pthread_self(), "read ahead");
	MutexLock lock(fLock);
	while (!fQuit) {
		int64 block = NextBlock();
		fFilling = block > 0;
		if (block == 0) {
			lock.Wait(fChanged);
			continue;
		}
		// The bytes before the ones this read writes over are no longer held.
		fStart = std::max(fStart, fEnd + block - fCapacity);
		int64 at = fEnd;
		uint64 generation = fGeneration;
		lock.Unlock();
		ssize_t got;
		do {
			got = pread(fFd.Get(), fBuffer.get() + at % fCapacity, size_t(block), at);
		} while (got < 0 && errno == EINTR);
		int error = got < 0 ? errno : 0;
		lock.Lock();
		if (generation != fGeneration)
			continue;
		if (got > 0)
			fEnd += got;
		else
			fError = got == 0 ? -1 : error;
		fChanged.notify_all();
	}
}

int64 ReadAhead::ReadAt(int64 offset, void* buffer, int64 size)
{
	if (offset < 0 || size < 0)
		return -EINVAL;
	if (offset >= fSize || size == 0)
		return 0;
	MutexLock lock(fLock);
	if (!fReading) {
		lock.Unlock();
		ssize_t got;
		do {
			got = pread(fFd.Get(), buffer, size_t(size), offset);
		} while (got < 0 && errno == EINTR);
		lock.Lock();
		if (got > 0)
			fWanted = offset + got;
		return got < 0 ? -errno : got;
	}
	fWanted = offset;
	if (offset < fStart || offset > fEnd + kNearAhead) {
		fStart = fEnd = offset;
		fError = 0;
		fGeneration++;
	}
	fChanged.notify_all();
	lock.Wait(fChanged, [&]() REQUIRES(fLock) { return fQuit || fEnd > offset || fError != 0; });
	if (fEnd <= offset)
		return fQuit ? -ECANCELED : (fError > 0 ? -fError : 0);
	int64 count = std::min(size, fEnd - offset);
	auto* out = static_cast<uint8*>(buffer);
	for (int64 done = 0; done < count;) {
		int64 at = (offset + done) % fCapacity;
		int64 piece = std::min(count - done, fCapacity - at);
		memcpy(out + done, fBuffer.get() + at, size_t(piece));
		done += piece;
	}
	fWanted = offset + count;
	fChanged.notify_all();
	return count;
}

} // namespace quibo
