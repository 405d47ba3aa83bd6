// The process-wide sound output stream that every BSoundPlayer feeds, float
// stereo, opened once by the first user and kept open. It goes to the sound
// server through libpulse (PulseAudio, PipeWire's pulse server), else
// through SDL2 (ALSA, JACK, ...), else in real time into a null sink, which
// it says once on standard error. While no input runs it sleeps (the pulse
// stream is corked), so an idle program is not woken by it.
//
// QUIBO_AUDIO_SINK=pulse or sdl picks one way out (null when it fails);
// "null" forces the null sink; "null-fast" runs it as fast as the inputs
// can be pulled (for benchmarks of the CPU time per second of audio).
// Tests choose with AudioOutput::SetSinkForTesting instead.
// Attach/Detach, the running count and the tap are thread-safe; the
// stream's thread takes no lock of ours and allocates nothing while it mixes
// (a new stream name, once per file, is handed to the server between mixes).
#pragma once

#include "media/MediaDefs.h"

#include <atomic>
#include <memory>
#include <string>

namespace quibo
{

class AudioInput;

// What carries the mixed periods to the listener, told when the first input
// starts and when the last one stops.
class AudioDriver
{
public:
	virtual ~AudioDriver() = default;
	virtual void RunningChanged() = 0;
	// What is queued ahead past the play point should be mixed again
	// (TakeRewrite says from where). Any thread.
	virtual void RewriteRequested() {}
	// The stream's name changed (TakeStreamName gives it). Any thread.
	virtual void NameChanged() {}
};

// Sees every mixed period on the stream's thread: interleaved stereo
// frames and the time at which the period is handed to the device (the
// monotonic clock, in microseconds, as system_time() reads it by default).
// For tests and benchmarks.
struct AudioTap {
	void (*function)(void* cookie, const float* frames, int32 count, bigtime_t time) = nullptr;
	void* cookie = nullptr;
};

// The ways out of the stream. kAutomatic tries the sound server, then
// SDL2, then the real-time null sink; kPulse and kSdl try only that one
// before the null sink.
enum class AudioSink { kAutomatic, kPulse, kSdl, kNull, kNullFast };

class AudioOutput
{
public:
	// Opens the stream on the first call, with the way out a test chose,
	// else the one QUIBO_AUDIO_SINK names.
	static AudioOutput& Default();
	// For tests and benchmarks, before the first Default(); the environment
	// variable stays the user's override.
	static void SetSinkForTesting(AudioSink sink);
	// QUIBO_AUDIO_SINK as a way out: kAutomatic when unset or unknown.
	static AudioSink SinkFromEnvironment();

	// How long the stream goes on after the last input stopped: what the
	// server still holds plays out, and the next file of a playlist, started
	// at the end of the last, finds the stream running.
	static constexpr bigtime_t kIdleGrace = 500000;
	// The monotonic clock in microseconds. The stream paces itself on it:
	// tests may replace the clock system_time() reads.
	static bigtime_t Now();

	float FrameRate() const { return fFrameRate; }
	int32 PeriodFrames() const { return fPeriodFrames; }
	// "pulse", "sdl:<driver>", "null" or "null-fast".
	const char* SinkName() const { return fSinkName.load(); }
	// For the drivers; the name must live as long as the process.
	void SetSinkName(const char* name) { fSinkName = name; }
	bool IsStreamThread() const;
	// A driver whose thread ended: the next period may come from another.
	void StreamThreadEnded();

	status_t Attach(AudioInput* input);
	// Returns once the stream's thread no longer uses the input.
	void Detach(AudioInput* input);

	// Inputs started and not stopped; the stream sleeps a moment after the
	// count falls to zero and wakes when it rises.
	void InputStarted();
	void InputStopped();
	int32 RunningInputs() const { return fRunning.load(); }
	// Mixes into a null sink on the calling thread: paced like a device, or
	// flat out. The reason, when given, is said on standard error. The rate
	// and period stay what they were. While an input runs, retry (when
	// given) is called every two seconds, and the sink returns once it
	// answers true; else it runs for ever.
	void RunNullSink(bool paced, std::string reason, bool (*retry)(void*) = nullptr,
	                 void* cookie = nullptr);

	// Returns once the stream no longer uses the previous tap.
	void SetTap(const AudioTap* tap);
	// Where every mixed period's gains come from (the software mixer's):
	// the stream's thread calls it once a period, and it neither waits nor
	// allocates; false when no gain applies. Any thread; the stream need
	// not be open.
	static void SetGainSource(bool (*gains)(float gains[2]));

	// How the stream shows in the desktop's sound settings (the sound
	// server's media.name): what plays. Any thread but the stream's.
	void SetStreamName(const std::string& name);
	// The driver's loop (not the mix): the name set since the last call, or
	// nullptr. The driver keeps it; the one it held before is freed there,
	// once per file.
	std::unique_ptr<std::string> TakeStreamName();

	// Something the listener must hear at once changed (an input started,
	// or was stopped with its converted data dropped): a driver that
	// writes ahead mixes again what it queued past the play point. Any
	// thread. Exact when the input keeps what is written over and gives it
	// back (a pause, and the resume after it): then nothing may be lost or
	// played twice, and the driver leaves the server a wider margin.
	void RequestRewrite(bool exact = false);
	// An input's real data ended at this stream position: the next input
	// to start is joined right there, over the silence queued after it,
	// when that is still ahead of the play point. Any thread.
	void SetJoinPoint(int64 position);
	// The stream's thread: whether a rewrite was asked for, the position
	// of a join to make (-1 when none), and whether it must be exact.
	bool TakeRewrite(int64* join, bool* exact);
	// A rewrite was asked for and not taken yet: what the server asks for
	// meanwhile waits for it, so that an input that just started is not
	// mixed once at the queue's end and then written over.
	bool RewritePending() const { return fRewrite.load(); }
	// The stream's thread: tells the inputs that the stream was rewritten
	// from this position.
	void Rewound(int64 position);
	// The stream's thread: the position (in frames) of the next frame
	// mixed. Drivers that rewrite set it to where they write again.
	int64 MixPosition() const { return fMixPosition; }
	void SetMixPosition(int64 position)
	{
		fMixPosition = position;
		fMixedEnd.store(position);
	}
	// The stream's thread, from a driver that knows: the stream position
	// being heard at the monotonic time at.
	void SetHeardPoint(int64 position, bigtime_t at);
	// How long until the frame at this stream position is heard: what the
	// driver and the server hold before it past the frame heard now; from
	// a driver that does not say (the null sink plays what it mixes), the
	// frames before it that are not mixed yet. Any thread.
	bigtime_t LatencyOf(int64 position) const;

	// The stream's thread: mixes one period of frames. False when no input
	// was playing.
	bool Mix(float* frames, int32 count, bigtime_t time);

private:
	explicit AudioOutput(AudioSink sink);
	bool OpenPulse(std::string* why);

	void WaitForPeriodEnd();

	static constexpr int32 kMaxInputs = 32;

	float fFrameRate = 48000;
	int32 fPeriodFrames = 256;
	std::atomic<const char*> fSinkName{"null"};
	std::atomic<int32> fRunning{0};
	std::unique_ptr<AudioDriver> fDriver;
	std::atomic<AudioInput*> fInputs[kMaxInputs] = {};
	// Odd while a period is being mixed.
	std::atomic<uint64> fMixCount{0};
	std::atomic<const AudioTap*> fTap{nullptr};
	std::atomic<uint64> fStreamThread{0};
	std::atomic<std::string*> fStreamName{nullptr};
	std::atomic<bool> fRewrite{false};
	std::atomic<bool> fRewriteExact{false};
	std::atomic<int64> fJoinPoint{-1};
	int64 fMixPosition = 0;
	std::atomic<int64> fMixedEnd{0};
	// The heard point, under a sequence count (odd while it changes).
	std::atomic<uint32> fHeardSequence{0};
	std::atomic<int64> fHeardPosition{0};
	std::atomic<bigtime_t> fHeardAt{0};
};

} // namespace quibo
