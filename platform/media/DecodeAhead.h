// DecodeAhead: a track decoded ahead of the sound thread by a thread of its
// own ("decode ahead") into a preallocated single-producer single-consumer
// ring of frames, kept kDecodeAheadTime ahead. Each step is one buffer:
//   decode   the source's next buffer, in the format it delivers;
//   convert  to the ring's format when that differs (AudioConverter: the
//            sample format, the channels and the rate), else nothing;
//   ring     committed: the step wrote into the span the ring handed it.
// Given the sound output's format, the ring holds what the output mixes,
// so the sound thread converts nothing. Its Read only copies from the
// ring: it allocates nothing, takes no lock, does no I/O and never waits. An empty ring is an
// underrun, not an end: Read gives no frames and the track goes on from there once the decoder has
// caught up; the end comes only when the decoder reached the real end of the data and every frame
// was read.
//
// Owned by its BMediaTrack. Read runs on one thread (the sound output's);
// Start and Seek run while no Read does (the player stops its output
// first) and may wait for the storage; the destructor waits for the
// decoding thread, which may itself wait on a read the storage stalls.
#pragma once

#include "kernel/Mutex.h"
#include "kernel/SpscRing.h"
#include "media/MediaDefs.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <thread>

namespace quibo
{

class AudioConverter;
class ReadAhead;
class TimeStretch;
class TrackSource;

inline constexpr bigtime_t kDecodeAheadTime = 1000000;
// Decoded before Start returns (and after a seek): what the sound output
// takes at once when it starts, its whole queue, so that the first second
// has no gap while the thread begins.
inline constexpr bigtime_t kDecodePrimeTime = 500000;

class DecodeAhead
{
public:
	// format is the source's decoded format; into, when given, is what the
	// ring holds (the sound output's format: float stereo), else the
	// source's own. bytes, when given, is what the source reads, read ahead
	// from Start on.
	DecodeAhead(TrackSource* source, const media_raw_audio_format& format,
	            const media_raw_audio_format* into, std::shared_ptr<ReadAhead> bytes);
	~DecodeAhead();

	// B_OK, or why the conversion into the ring's format cannot be made.
	status_t InitCheck() const { return fInitStatus; }
	// What Read gives.
	const media_raw_audio_format& Format() const { return fFormat; }

	// Decodes kDecodePrimeTime on the calling thread, then starts the thread.
	void Start();
	// Before Start: the frames go through a time-stretcher at rate (0.5 to
	// 2, TimeStretch.h) from the first on. B_OK, or the stretcher's error,
	// and then it plays at 1.
	status_t SetStartRate(double rate);
	// While no Read runs: drops what was decoded, and decodes again at
	// rate from *time (which gets the time reached), as a seek does.
	status_t SetRate(double rate, bigtime_t* time);
	// The rate the frames Read gives play at. Any thread.
	double Rate() const { return fPlayRate.load(); }
	// The decoding and reading threads leave as soon as they can; the
	// destructor only joins them. Any thread, no wait.
	void Stop();

	// The sound thread: at most *frames frames (one buffer of Format()) into
	// buffer.
	// B_OK with the frames given, 0 in an underrun; B_LAST_BUFFER_ERROR
	// once the data ended and everything was given.
	status_t Read(void* buffer, int64* frames);
	// The time of the next frame Read gives. Any thread.
	bigtime_t CurrentTime() const;
	bigtime_t Duration() const { return fDuration; }
	// While no Read runs: seeks the source, drops what was decoded, and
	// decodes again from there.
	status_t Seek(bigtime_t* time);

	DecodeAhead(const DecodeAhead&) = delete;
	DecodeAhead& operator=(const DecodeAhead&) = delete;

private:
	void Run();
	// The frames decoded and not read yet. Any thread.
	int64 RingFrames() const { return int64(fRing.Readable() / fFrameBytes); }
	// One step of the pipeline, decode -> convert -> ring; false at the
	// end of the data.
	bool DecodeOne();
	// The source's next buffer into buffer: false at the end of the data.
	bool Decode(void* buffer, int64* frames);
	// Decoded frames to the ring's format, in span: the frames written.
	int64 Convert(const void* decoded, int64 frames, uint8* span);
	// The step at another rate: decode -> convert -> stretch -> ring, one
	// span of what the stretcher gives; the source is read until it gives
	// some.
	bool StretchOne();
	// After a seek or a new rate: the ring starts again at the source's
	// place.
	void Restart();
	void Prime();
	void Sleep();
	void Wake();
	// The decoding thread stops between reads until Release.
	void Hold() EXCLUDES(fControlLock);
	void Release() EXCLUDES(fControlLock);

	TrackSource* fSource;
	std::shared_ptr<ReadAhead> fBytes;
	status_t fInitStatus = B_OK;
	// The ring's format, and one buffer of it.
	media_raw_audio_format fFormat;
	size_t fFrameBytes;
	int64 fBufferFrames;
	double fRate;
	bigtime_t fDuration;
	// One buffer of the source's format; where it is decoded when it is
	// converted, else the source decodes straight into the ring.
	int64 fSourceFrames;
	std::unique_ptr<AudioConverter> fConverter;
	std::unique_ptr<uint8[]> fDecoded;
	// The most one step writes into the ring.
	size_t fSpanBytes;
	int64 fTargetFrames;
	int64 fLowFrames;
	SpscRing fRing;
	// The decoder's, in the ring's format; at rate 1 it passes the frames
	// by. What it takes is converted into fStretchIn first.
	std::unique_ptr<TimeStretch> fStretch;
	std::unique_ptr<uint8[]> fStretchIn;
	bool fSourceEnded = false;
	// Track time per frame read, in the ring's frames: the stretcher's rate.
	std::atomic<double> fPlayRate{1.0};

	// Written by the decoder, read by Read.
	std::atomic<bool> fEnded{false};
	// The time of the ring's first frame (with the stretcher's lead) and
	// the frames read since.
	std::atomic<bigtime_t> fBaseTime{0};
	std::atomic<int64> fConsumed{0};
	// The decoder sleeps on fWake (a futex) while fSleeping; Read bumps it
	// when the ring falls below fLowFrames.
	std::atomic<uint32> fWake{0};
	std::atomic<bool> fSleeping{false};
	std::atomic<bool> fInterrupt{false};

	Mutex fControlLock;
	std::condition_variable fControlChanged;
	bool fHold GUARDED_BY(fControlLock) = false;
	bool fHeld GUARDED_BY(fControlLock) = false;
	bool fQuit GUARDED_BY(fControlLock) = false;
	std::thread fThread;
};

} // namespace quibo
