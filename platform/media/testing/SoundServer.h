// Test-only sound helpers: a PulseAudio daemon of the test's own with a
// null sink of a chosen format, and a least-squares sine fit that gives the
// signal-to-noise-and-distortion ratio of a recording. Owned by the test;
// one thread.
#pragma once

#include <string>
#include <sys/types.h>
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

// The index of the first sample whose magnitude reaches threshold, or
// samples.size().
size_t first_sound(const std::vector<float>& samples, float threshold);

} // namespace quibo::testing
