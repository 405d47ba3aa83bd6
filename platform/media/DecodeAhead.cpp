#include "media/DecodeAhead.h"

#include "media/MediaExtractor.h"
#include "media/ReadAhead.h"
#include "media/TimeStretch.h"

#include <algorithm>
#include <climits>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quibo
{

namespace
{

// Empty reads in a row that end a prime; the thread then waits this long
// before it asks again.
constexpr int kPrimeEmptyReads = 16;
constexpr useconds_t kEmptyReadPause = 10000;

void futex_wait(std::atomic<uint32>* word, uint32 seen)
{
	syscall(SYS_futex, reinterpret_cast<uint32*>(word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr,
	        0);
}

void futex_wake(std::atomic<uint32>* word)
{
	syscall(SYS_futex, reinterpret_cast<uint32*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
	        nullptr, 0);
}

size_t frame_bytes(const media_raw_audio_format& format)
{
	return std::max<size_t>(media_sample_size(format.format) * format.channel_count, 1);
}

int64 frames_of(bigtime_t time, double rate)
{
	return int64(double(time) * rate / 1e6);
}

} // namespace

DecodeAhead::DecodeAhead(TrackSource* source, const media_raw_audio_format& format,
                         std::shared_ptr<ReadAhead> bytes)
    : fSource(source), fBytes(std::move(bytes)), fFrameBytes(frame_bytes(format)),
      fBufferFrames(std::max<int64>(int64(format.buffer_size / fFrameBytes), 1)),
      fRate(std::max(double(format.frame_rate), 1.0)), fDuration(source->Duration()),
      fTargetFrames(std::max(frames_of(kDecodeAheadTime, fRate), 4 * fBufferFrames)),
      fLowFrames(fTargetFrames / 2), fRing(size_t(fTargetFrames + 2 * fBufferFrames) * fFrameBytes),
      fScratch(new uint8[size_t(fBufferFrames) * fFrameBytes]),
      fStretch(std::make_unique<TimeStretch>(format)),
      fStretched(new uint8[size_t(fBufferFrames) * fFrameBytes])
{
	fBaseTime.store(source->CurrentTime());
}

DecodeAhead::~DecodeAhead()
{
	Stop();
	if (fThread.joinable())
		fThread.join();
}

void DecodeAhead::Start()
{
	if (fThread.joinable())
		return;
	if (fBytes)
		fBytes->StartReading(fDuration);
	Prime();
	fThread = std::thread(&DecodeAhead::Run, this);
}

void DecodeAhead::Stop()
{
	{
		MutexLock lock(fControlLock);
		fQuit = true;
		fControlChanged.notify_all();
	}
	if (fBytes)
		fBytes->StopReading();
	fInterrupt.store(true);
	Wake();
}

bool DecodeAhead::DecodeOne()
{
	if (fStretch->IsStretching())
		return StretchOne();
	int64 frames = 0;
	status_t status = fSource->ReadFrames(fScratch.get(), &frames, nullptr);
	if (status != B_OK || frames < 0) {
		fEnded.store(true);
		return false;
	}
	frames = std::min(frames, fBufferFrames);
	if (frames == 0)
		return true;
	fRing.Write(fScratch.get(), size_t(frames) * fFrameBytes);
	return true;
}

// What comes out of the stretcher is written as it comes, a buffer at a
// time; the source is read until it gives some.
bool DecodeAhead::StretchOne()
{
	for (;;) {
		int32 given = fStretch->Pull(fStretched.get(), int32(fBufferFrames));
		if (given > 0) {
			fRing.Write(fStretched.get(), size_t(given) * fFrameBytes);
			return true;
		}
		if (given < 0 || fSourceEnded) {
			fEnded.store(true);
			return false;
		}
		int64 frames = 0;
		status_t status = fSource->ReadFrames(fScratch.get(), &frames, nullptr);
		if (status != B_OK || frames < 0) {
			fStretch->End();
			fSourceEnded = true;
			continue;
		}
		if (frames == 0)
			return true;
		fStretch->Push(fScratch.get(), int32(std::min(frames, fBufferFrames)));
	}
}

status_t DecodeAhead::SetStartRate(double rate)
{
	status_t result = fStretch->SetRate(rate);
	fPlayRate.store(fStretch->Rate());
	fBaseTime.store(fSource->CurrentTime() + (fStretch->IsStretching() ? kTimeStretchLead : 0));
	return result;
}

void DecodeAhead::Restart()
{
	fStretch->Reset();
	fSourceEnded = false;
	fRing.Reset();
	fConsumed.store(0);
	fBaseTime.store(fSource->CurrentTime() + (fStretch->IsStretching() ? kTimeStretchLead : 0));
	fEnded.store(false);
	if (fThread.joinable())
		Prime();
}

status_t DecodeAhead::SetRate(double rate, bigtime_t* time)
{
	Hold();
	status_t result = fStretch->SetRate(rate);
	fPlayRate.store(fStretch->Rate());
	status_t sought = fSource->SeekToTime(time, 0);
	Restart();
	Release();
	return result != B_OK ? result : sought;
}

void DecodeAhead::Prime()
{
	int64 prime = std::min(frames_of(kDecodePrimeTime, fRate), fTargetFrames);
	for (int empty = 0; empty < kPrimeEmptyReads && FramesAhead() < prime;) {
		int64 before = FramesAhead();
		if (!DecodeOne())
			break;
		empty = FramesAhead() == before ? empty + 1 : 0;
	}
}

void DecodeAhead::Run()
{
	pthread_setname_np(pthread_self(), "decode ahead");
	for (;;) {
		{
			MutexLock lock(fControlLock);
			if (fQuit)
				return;
			if (fHold) {
				fHeld = true;
				fControlChanged.notify_all();
				lock.Wait(fControlChanged,
				          [&]() REQUIRES(fControlLock) { return fQuit || !fHold; });
				fHeld = false;
				continue;
			}
		}
		bool full = FramesAhead() >= fTargetFrames ||
		            fRing.Writable() < size_t(fBufferFrames) * fFrameBytes;
		if (fEnded.load() || full) {
			Sleep();
			continue;
		}
		int64 before = FramesAhead();
		if (DecodeOne() && FramesAhead() == before)
			usleep(kEmptyReadPause);
	}
}

// Until Read takes the ring below its low mark, or a Stop or Hold.
void DecodeAhead::Sleep()
{
	uint32 seen = fWake.load();
	fSleeping.store(true);
	bool stay = !fInterrupt.load() && (fEnded.load() || FramesAhead() >= fLowFrames);
	if (stay)
		futex_wait(&fWake, seen);
	fSleeping.store(false);
}

void DecodeAhead::Wake()
{
	fWake.fetch_add(1);
	futex_wake(&fWake);
}

status_t DecodeAhead::Read(void* buffer, int64* frames)
{
	int64 wanted = std::clamp<int64>(*frames, 0, fBufferFrames);
	bool ended = fEnded.load();
	int64 got = int64(fRing.Read(buffer, size_t(wanted) * fFrameBytes) / fFrameBytes);
	*frames = got;
	fConsumed.fetch_add(got, std::memory_order_relaxed);
	if (FramesAhead() < fLowFrames && fSleeping.exchange(false))
		Wake();
	if (got == 0 && ended)
		return B_LAST_BUFFER_ERROR;
	return B_OK;
}

bigtime_t DecodeAhead::CurrentTime() const
{
	return fBaseTime.load() + bigtime_t(double(fConsumed.load()) *
	                                    fPlayRate.load(std::memory_order_relaxed) * 1e6 / fRate);
}

void DecodeAhead::Hold()
{
	MutexLock lock(fControlLock);
	if (!fThread.joinable())
		return;
	fHold = true;
	fInterrupt.store(true);
	Wake();
	lock.Wait(fControlChanged, [&]() REQUIRES(fControlLock) { return fHeld || fQuit; });
}

void DecodeAhead::Release()
{
	MutexLock lock(fControlLock);
	fHold = false;
	fInterrupt.store(fQuit);
	fControlChanged.notify_all();
}

status_t DecodeAhead::Seek(bigtime_t* time)
{
	Hold();
	status_t result = fSource->SeekToTime(time, 0);
	Restart();
	Release();
	return result;
}

} // namespace quibo
