// The process-wide sound output stream that every BSoundPlayer feeds: SDL2
// (PipeWire, PulseAudio, ALSA, ...), float stereo at the device's rate,
// opened once by the first user and kept open. Without an audio device it
// runs in real time into a null sink and says so once on standard error.
//
// QUIBO_AUDIO_SINK=null forces the null sink; "null-fast" runs it as fast
// as the inputs can be pulled (for benchmarks of the CPU time per second of
// audio). Attach/Detach and the tap are thread-safe; the stream's thread
// takes no lock of ours and allocates nothing.
#pragma once

#include "media/MediaDefs.h"
#include "media/SoundPlayer.h"

#include <atomic>
#include <memory>

namespace quibo
{

class AudioInput;

// Sees every mixed period on the stream's thread: interleaved stereo
// frames and the time at which the period is handed to the device (the
// monotonic clock, in microseconds, as system_time() reads it by default).
// For tests and benchmarks.
struct AudioTap {
	void (*function)(void* cookie, const float* frames, int32 count, bigtime_t time) = nullptr;
	void* cookie = nullptr;
};

class AudioOutput
{
public:
	// Opens the stream on the first call.
	static AudioOutput& Default();

	float FrameRate() const { return fFrameRate; }
	int32 PeriodFrames() const { return fPeriodFrames; }
	// "sdl:<driver>", "null" or "null-fast".
	const char* SinkName() const { return fSinkName; }
	bool IsStreamThread() const;

	status_t Attach(AudioInput* input);
	// Returns once the stream's thread no longer uses the input.
	void Detach(AudioInput* input);

	// Returns once the stream no longer uses the previous tap.
	void SetTap(const AudioTap* tap);

	// The stream's thread: mixes one period of frames. False when no input
	// was playing.
	bool Mix(float* frames, int32 count, bigtime_t time);

private:
	AudioOutput();
	void OpenDevice();
	void StartNullSink(bool paced, const char* reason);

	void WaitForPeriodEnd();

	static constexpr int32 kMaxInputs = 32;

	float fFrameRate = 48000;
	int32 fPeriodFrames = 256;
	const char* fSinkName = "null";
	std::atomic<AudioInput*> fInputs[kMaxInputs] = {};
	// Odd while a period is being mixed.
	std::atomic<uint64> fMixCount{0};
	std::atomic<const AudioTap*> fTap{nullptr};
	std::atomic<uint64> fStreamThread{0};
};

// Reads the raw buffers of one BSoundPlayer and resamples them to the
// stream's rate. The state and buffers are set up before it is attached;
// the stream's thread only reads and advances them.
class AudioInput
{
public:
	AudioInput(const media_raw_audio_format& format, BufferPlayerFunc function, void* cookie,
	           float outputRate);

	// Stream's thread. False when the input is stopped.
	bool MixInto(float* frames, int32 count);

	std::atomic<bool> fActive{false};
	std::atomic<bool> fInCall{false};
	std::atomic<bool> fHasData{true};
	std::atomic<bool> fFlush{false};
	std::atomic<void*> fCookie;

private:
	void Pull();
	void Reset();

	media_raw_audio_format fFormat;
	BufferPlayerFunc fFunction;
	std::unique_ptr<uint8[]> fBuffer;
	std::unique_ptr<float[]> fFrames; // the last buffer as float stereo
	int32 fFrameCount = 0;
	int32 fPosition = 0;
	double fStep;
	double fPhase = 1.0;
	float fPrevious[2] = {0, 0};
	float fCurrent[2] = {0, 0};
};

} // namespace quibo
