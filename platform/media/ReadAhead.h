// ReadAhead: the bytes of one open media file, read synchronously while it
// is opened, then, once a track plays (StartReading), read ahead of the
// decoder by a thread of its own ("read ahead") in large blocks, so that a
// storage stall shorter than what is held is never heard.
//
// What is held ahead of the decoder's last read is bounded by time and by
// bytes: kReadAheadTime of audio at the file's mean byte rate, at most
// kReadAheadMaxBytes (at least kReadAheadMinBytes); a file shorter than the
// bound is read whole. A read outside what is held (a seek) starts the
// reading over from there.
//
// Owned through a shared_ptr by the BMediaFile and the demuxer that reads
// it. ReadAt is called by one thread at a time (the opener, then the track's
// decoding thread); the destructor waits for the reading thread, which may
// be in a read that the storage stalls: destroy it off the looper.
#pragma once

#include "kernel/Mutex.h"
#include "kernel/UniqueFd.h"
#include "media/MediaExtractor.h"

#include <condition_variable>
#include <memory>
#include <thread>

namespace quibo
{

inline constexpr bigtime_t kReadAheadTime = 40000000;
inline constexpr int64 kReadAheadMaxBytes = int64(32) << 20;
inline constexpr int64 kReadAheadMinBytes = int64(1) << 20;

// For tests: the time bound from now on, without the least bytes (a short
// one shows an underrun); 0 restores kReadAheadTime. Thread-safe.
void set_read_ahead_time_for_testing(bigtime_t time);

class ReadAhead : public ByteSource
{
public:
	// The file at path opened for reading, or nullptr with *error.
	static std::shared_ptr<ReadAhead> Open(const char* path, status_t* error);
	~ReadAhead() override;

	int64 ReadAt(int64 offset, void* buffer, int64 size) override EXCLUDES(fLock);
	int64 Size() const override { return fSize; }
	// The file's one descriptor, for what is stored with it (its
	// attributes); the reads go through ReadAt.
	int Descriptor() const { return fFd.Get(); }

	// From now on the thread reads ahead of the last read; duration is the
	// file's audio (0 when unknown), which gives its byte rate. Once.
	void StartReading(bigtime_t duration) EXCLUDES(fLock);
	// The reading thread reads no more and leaves as soon as its read
	// returns; the destructor then only joins it. Any thread.
	void StopReading() EXCLUDES(fLock);

	ReadAhead(const ReadAhead&) = delete;
	ReadAhead& operator=(const ReadAhead&) = delete;

private:
	ReadAhead(UniqueFd fd, int64 size) : fFd(std::move(fd)), fSize(size) {}
	void Run() EXCLUDES(fLock);
	// How many bytes the thread may read next at fEnd; 0 when none.
	int64 NextBlock() const REQUIRES(fLock);

	UniqueFd fFd;
	const int64 fSize;
	std::thread fThread;

	mutable Mutex fLock;
	std::condition_variable fChanged;
	bool fReading GUARDED_BY(fLock) = false;
	bool fQuit GUARDED_BY(fLock) = false;
	// Reading towards the bound; else waiting to fall a quarter below it.
	bool fFilling GUARDED_BY(fLock) = true;
	// The bytes of [fStart, fEnd) of the file are held, the byte at offset
	// o at fBuffer[o % fCapacity]; fWanted is where the last read ended.
	std::unique_ptr<uint8[]> fBuffer;
	int64 fCapacity = 0;
	int64 fAhead = 0;
	int64 fStart GUARDED_BY(fLock) = 0;
	int64 fEnd GUARDED_BY(fLock) = 0;
	int64 fWanted GUARDED_BY(fLock) = 0;
	// The errno of a failed read at fEnd, or -1 when the file ended there
	// early (it was cut short); 0 while it reads.
	int fError GUARDED_BY(fLock) = 0;
	// Changes when the reading starts over elsewhere: a read in flight
	// from before is dropped.
	uint64 fGeneration GUARDED_BY(fLock) = 0;
};

} // namespace quibo
