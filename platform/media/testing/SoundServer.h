// Test-only sound helpers: a PulseAudio daemon of the test's own with a
// null sink of a chosen format, and a least-squares sine fit that gives the
// signal-to-noise-and-distortion ratio of a recording. Owned by the test;
// one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace quibo::testing
{

// pulseaudio in a folder of its own, with one null sink named sinkName
// made with the given module arguments ("rate=48000 format=float32le"),
// the default sink. Killed when the object goes.
class PulseServer
{
public:
	PulseServer(const std::string& folder, const std::string& sinkName = "quibo_own",
	            const std::string& sinkArguments = "rate=48000");
	~PulseServer();

	// pulseaudio is on the PATH; PipeWire's pulse server alone cannot stand
	// in for it: it makes a null sink's format its own way.
	static bool Installed();
	// The daemon answers pactl.
	bool Ready() const { return fReady; }
	// For PULSE_SERVER.
	std::string Address() const { return "unix:" + fSocket; }
	pid_t Pid() const { return fPid; }
	void Kill();

	PulseServer(const PulseServer&) = delete;
	PulseServer& operator=(const PulseServer&) = delete;

private:
	std::string fSocket;
	pid_t fPid = -1;
	bool fReady = false;
};

// Records a sink's monitor (the default sink's when none is named) as
// float stereo at 48 kHz on a thread of its own, and keeps the monotonic
// time (in microseconds, as system_time() reads it) at which the sink
// played the recording's first sample, from the server's latency of each
// read. So a sample of the recording is placed on the clock of the test
// that sent a command. Stops when the object goes.
class TimedRecorder
{
public:
	explicit TimedRecorder(const std::string& sink = std::string());
	~TimedRecorder();

	// Waits (bounded) until a second of timing was gathered.
	bool WaitUntilRecording();
	// Stops the recording; its left channel.
	std::vector<float> Left();
	// The left channel recorded so far; the recording goes on.
	std::vector<float> LeftSoFar();
	// Waits (up to timeout) until the recording holds a sample of at least
	// threshold and, after the last one, silence of that length: what the
	// server held has reached the monitor.
	bool WaitUntilPlayedOut(float threshold, int64_t silence = 100000, int64_t timeout = 10000000);
	// When the sink played sample 0 (the median over the reads); -1 when
	// unknown.
	int64_t StartTime();
	// The index of the sample the sink played at this time.
	int64_t SampleAt(int64_t time) { return (time - StartTime()) * 48 / 1000; }

	TimedRecorder(const TimedRecorder&) = delete;
	TimedRecorder& operator=(const TimedRecorder&) = delete;

private:
	void Run(const std::string& device);
	void Stop();

	std::mutex fLock;
	std::vector<float> fSamples;
	std::vector<int64_t> fStarts;
	std::atomic<bool> fQuit{false};
	std::atomic<bool> fFailed{false};
	std::thread fThread;
};

struct SineFit {
	double amplitude = 0;
	// Signal power over the power of what the fitted sine leaves, in dB.
	double sinad = 0;
	// The largest residual, and the sample at which it is.
	double worstResidual = 0;
	size_t worstAt = 0;
};

// Fits a sine of the known frequency (and any phase and offset) to
// samples[first, first + count) by least squares.
SineFit fit_sine(const std::vector<float>& samples, size_t first, size_t count, double frequency,
                 double rate);

// Whether samples (at 48 kHz) hold one of at least threshold followed by
// silence of that length (in microseconds), below threshold.
bool played_out(const std::vector<float>& samples, float threshold, int64_t silence);

// The index of the first sample whose magnitude reaches threshold, or
// samples.size().
size_t first_sound(const std::vector<float>& samples, float threshold);

// Stretches of sound in a recording from sample from on: samples of 1e-4
// or more (the mix's silence is zero), split where at least gap samples in
// a row are silent (a few: a wave crossing zero; thousands: a pause).
struct SoundSpan {
	size_t begin;
	size_t end;
};
std::vector<SoundSpan> sound_spans(const std::vector<float>& samples, size_t gap, size_t from = 0);
// The samples of sound among spans before the sample index.
size_t sound_before(const std::vector<SoundSpan>& spans, size_t index);

} // namespace quibo::testing
