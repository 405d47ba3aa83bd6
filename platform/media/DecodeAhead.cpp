/*
 * Moves audio from a track source into a ring on a worker thread, and hands it out from there. Run
 * repeats DecodeOne until the ring reaches its target, then sleeps; Read drains the ring and wakes
 * the worker once it falls below half the target. Seek and SetRate share one order: Hold parks the
 * worker, the source is moved, Restart clears and primes the ring, Release lets the worker go on.
 * The source, converter and stretcher have no lock of their own and depend on that order.
 */
#include "media/DecodeAhead.h"

#include "media/MediaAddOn.h"
#include "media/MediaExtractor.h"
#include "media/ReadAhead.h"
#include "media/TimeStretch.h"
#include "media/output/AudioConverter.h"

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

// Sleeps only if the word still equals seen, which the kernel checks as it queues the thread. It
// may return early, so the caller tests its condition again.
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

// At least 1, because the result is used as a divisor. Two channels of B_AUDIO_SHORT give 2 * 2 =
// 4.
size_t frame_bytes(const media_raw_audio_format& format)
{
	return std::max<size_t>(media_sample_size(format.format) * format.channel_count, 1);
}

int64 frames_of(bigtime_t time, double rate)
{
	return int64(double(time) * rate / 1e6);
}

int64 buffer_frames(const media_raw_audio_format& format)
{
	return std::max<int64>(int64(format.buffer_size / frame_bytes(format)), 1);
}

// Whether what the source gives must be converted into the ring's format.
bool needs_conversion(const media_raw_audio_format& from, const media_raw_audio_format& into)
{
	// An order left at 0 counts as the host's, so a wildcard alone forces no conversion.
	auto order = [](uint32 byteOrder) { return byteOrder == 0 ? B_MEDIA_HOST_ENDIAN : byteOrder; };
	return from.format != into.format || from.channel_count != into.channel_count ||
	       from.frame_rate != into.frame_rate || order(from.byte_order) != order(into.byte_order);
}

} // namespace

// Members are initialized in the order the header declares them, and later sizes use earlier ones,
// so moving a field there can break this. At 48000 Hz the target is 48000 frames, or four buffers
// if that is more. The ring has room beyond it because a step begun just under the target may
// still write a whole span.
DecodeAhead::DecodeAhead(TrackSource* source, const media_raw_audio_format& format,
                         const media_raw_audio_format* into, std::shared_ptr<ReadAhead> bytes)
    : fSource(source), fBytes(std::move(bytes)), fFormat(into != nullptr ? *into : format),
      fFrameBytes(frame_bytes(fFormat)), fBufferFrames(buffer_frames(fFormat)),
      fRate(std::max(double(fFormat.frame_rate), 1.0)), fDuration(source->Duration()),
      fSourceFrames(buffer_frames(format)),
      fConverter(needs_conversion(format, fFormat)
                         ? std::make_unique<AudioConverter>(format, fFormat.frame_rate,
                                                            media_addon_resampler)
                         : nullptr),
      fSpanBytes(size_t(fConverter ? fConverter->OutputCapacity() : fSourceFrames) * fFrameBytes),
      fTargetFrames(std::max(frames_of(kDecodeAheadTime, fRate), 4 * fBufferFrames)),
      fLowFrames(fTargetFrames / 2),
      fRing(size_t(fTargetFrames) * fFrameBytes + 2 * fSpanBytes, fSpanBytes),
      fStretch(std::make_unique<TimeStretch>(fFormat)), fStretchIn(new uint8[fSpanBytes])
{
	fBaseTime.store(source->CurrentTime());
	if (!fConverter)
		return;
	// The converter gives only what the sound output mixes.
	if (!AudioConverter::IsOutputFormat(fFormat, fFormat.frame_rate))
		fInitStatus = B_MEDIA_BAD_FORMAT;
	else
		fInitStatus = fConverter->InitCheck();
	fDecoded.reset(new uint8[size_t(fSourceFrames) * frame_bytes(format)]);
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
	// Comes before the thread exists, so the ring has one producer at a time.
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

// True does not mean that frames were added: a full ring or an empty read gives it too, so Run and
// Prime compare RingFrames before and after.
bool DecodeAhead::DecodeOne()
{
	if (fStretch->IsStretching())
		return StretchOne();
	uint8* span = fRing.WriteSpan(fSpanBytes);
	if (span == nullptr)
		return true; // full: the caller sleeps
	void* decoded = fConverter ? static_cast<void*>(fDecoded.get()) : span;
	int64 frames = 0;
	if (!Decode(decoded, &frames)) {
		fEnded.store(true);
		return false;
	}
	if (fConverter)
		frames = Convert(decoded, frames, span);
	if (frames > 0)
		fRing.Commit(size_t(frames) * fFrameBytes);
	return true;
}

// Any error from the source counts as the end of the data, not just B_LAST_BUFFER_ERROR.
bool DecodeAhead::Decode(void* buffer, int64* frames)
{
	*frames = 0;
	status_t status = fSource->ReadFrames(buffer, frames, nullptr);
	if (status != B_OK || *frames < 0)
		return false;
	*frames = std::min(*frames, fSourceFrames);
	return true;
}

int64 DecodeAhead::Convert(const void* decoded, int64 frames, uint8* span)
{
	if (frames == 0)
		return 0;
	return fConverter->Convert(decoded, int32(frames), reinterpret_cast<float*>(span));
}

bool DecodeAhead::StretchOne()
{
	uint8* span = fRing.WriteSpan(fSpanBytes);
	if (span == nullptr)
		return true;
	// Pulls before it reads, so what the stretcher has ready goes out first. When the source ends,
	// the loop keeps pulling, over later calls too, until the stretcher's tail is in the ring;
	// only then is fEnded set.
	for (;;) {
		int32 given = fStretch->Pull(span, int32(fSpanBytes / fFrameBytes));
		if (given > 0) {
			fRing.Commit(size_t(given) * fFrameBytes);
			return true;
		}
		if (given < 0 || fSourceEnded) {
			fEnded.store(true);
			return false;
		}
		void* decoded = fConverter ? static_cast<void*>(fDecoded.get()) : fStretchIn.get();
		int64 frames = 0;
		if (!Decode(decoded, &frames)) {
			fStretch->End();
			fSourceEnded = true;
			continue;
		}
		if (fConverter)
			frames = Convert(decoded, frames, fStretchIn.get());
		if (frames == 0)
			return true;
		fStretch->Push(fStretchIn.get(), int32(frames));
	}
}

status_t DecodeAhead::SetStartRate(double rate)
{
	status_t result = fStretch->SetRate(rate);
	fPlayRate.store(fStretch->Rate());
	fBaseTime.store(fSource->CurrentTime() + (fStretch->IsStretching() ? kTimeStretchLead : 0));
	return result;
}

status_t DecodeAhead::SetRate(double rate, bigtime_t* time)
{
	Hold();
	status_t result = fStretch->SetRate(rate);
	fPlayRate.store(fStretch->Rate());
	// Done even if the rate was refused, since Restart drops the ring in either case. The rate's
	// error is returned ahead of the seek's.
	status_t sought = fSource->SeekToTime(time, 0);
	Restart();
	Release();
	return result != B_OK ? result : sought;
}

void DecodeAhead::Restart()
{
	fRing.Reset();
	if (fConverter)
		fConverter->Reset();
	fStretch->Reset();
	fSourceEnded = false;
	fConsumed.store(0);
	fBaseTime.store(fSource->CurrentTime() + (fStretch->IsStretching() ? kTimeStretchLead : 0));
	// Must precede Prime, which may reach the end at once and set it again.
	fEnded.store(false);
	if (fThread.joinable())
		Prime();
}

void DecodeAhead::Prime()
{
	int64 prime = std::min(frames_of(kDecodePrimeTime, fRate), fTargetFrames);
	// Only empty steps in a row count. At 48000 Hz the goal is 24000 frames, so buffers of 1024
	// take 24 steps.
	for (int empty = 0; empty < kPrimeEmptyReads && RingFrames() < prime;) {
		int64 before = RingFrames();
		if (!DecodeOne())
			break;
		empty = RingFrames() == before ? empty + 1 : 0;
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
		bool full = RingFrames() >= fTargetFrames || fRing.Writable() < fSpanBytes;
		// At the end the worker sleeps rather than leaves, because a seek may give it more to
		// decode.
		if (fEnded.load() || full) {
			Sleep();
			continue;
		}
		int64 before = RingFrames();
		if (DecodeOne() && RingFrames() == before)
			usleep(kEmptyReadPause);
	}
}

// Until Read takes the ring below its low mark, or a Stop or Hold.
void DecodeAhead::Sleep()
{
	// Read before the checks below: a Wake that comes after them changes the word, and futex_wait
	// returns at once instead of missing it.
	uint32 seen = fWake.load();
	fSleeping.store(true);
	bool stay = !fInterrupt.load() && (fEnded.load() || RingFrames() >= fLowFrames);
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
	// Loaded before the ring is read. The decoder commits its last frames before it sets fEnded,
	// so true here and nothing read means all was given; loaded afterwards, it could hide frames
	// that had just arrived.
	bool ended = fEnded.load();
	int64 got = int64(fRing.Read(buffer, size_t(wanted) * fFrameBytes) / fFrameBytes);
	*frames = got;
	fConsumed.fetch_add(got, std::memory_order_relaxed);
	// The exchange clears the flag, so one sleep costs the sound thread at most one wake call.
	if (RingFrames() < fLowFrames && fSleeping.exchange(false))
		Wake();
	if (got == 0 && ended)
		return B_LAST_BUFFER_ERROR;
	return B_OK;
}

bigtime_t DecodeAhead::CurrentTime() const
{
	// With a base of 2000000, 24000 frames read at 48000 Hz and rate 2, this gives 3000000.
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
	// Waiting gives up the lock, which Run needs to set fHeld. fQuit ends the wait too, as a
	// worker that is quitting never sets fHeld.
	lock.Wait(fControlChanged, [&]() REQUIRES(fControlLock) { return fHeld || fQuit; });
}

void DecodeAhead::Release()
{
	MutexLock lock(fControlLock);
	fHold = false;
	// Takes fQuit rather than false, so a Stop made during the hold stays in force.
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
