/*
 * Runs a private pulseaudio daemon as a child process, records a sink's monitor with timing, and
 * measures the samples. The recorder's thread appends samples and start-time estimates under a
 * lock, while the test polls or copies them from its own thread. Stopping sets an atomic flag and
 * joins that thread. The free functions at the end work on plain sample vectors: the sine fit, the
 * silence checks and the spans of sound.
 */
#include "SoundServer.h"

#include "kernel/OS.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pulse/simple.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quibo::testing
{

PulseServer::PulseServer(const std::string& folder, const std::string& sinkName,
                         const std::string& sinkArguments)
    : fSocket(folder + "/native")
{
	std::string load = "--load=module-native-protocol-unix auth-anonymous=1 socket=" + fSocket;
	std::string sink = "--load=module-null-sink sink_name=" + sinkName + " " + sinkArguments;
	fPid = fork();
	// The child points pulseaudio's runtime, state and home folders at the test's folder, so that
	// it shares nothing there with the user's own daemon. It leaves through _exit, which skips the
	// exit handlers and stream flushing inherited from the test process.
	if (fPid == 0) {
		setenv("PULSE_RUNTIME_PATH", folder.c_str(), 1);
		setenv("PULSE_STATE_PATH", folder.c_str(), 1);
		setenv("HOME", folder.c_str(), 1);
		if (freopen("/dev/null", "w", stdout) == nullptr ||
		    freopen((folder + "/pulse.log").c_str(), "w", stderr) == nullptr)
			_exit(126);
		execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
		       "--disallow-exit", sink.c_str(), load.c_str(), nullptr);
		_exit(127);
	}
	std::string probe = "pactl -s unix:" + fSocket + " info >/dev/null 2>&1";
	// The socket takes a moment to appear after the fork, so the probe is repeated up to 500
	// times, 10 ms apart. If none succeeds, fReady stays false and the constructor still returns.
	for (int i = 0; i < 500 && !fReady; i++) {
		fReady = system(probe.c_str()) == 0;
		if (!fReady)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
}

bool PulseServer::Installed()
{
	return system("command -v pulseaudio >/dev/null 2>&1") == 0;
}

PulseServer::~PulseServer()
{
	Kill();
}

void PulseServer::Kill()
{
	if (fPid <= 0)
		return;
	kill(fPid, SIGKILL);
	// SIGKILL cannot be caught, so this wait ends soon and leaves no zombie. Clearing fPid
	// afterwards makes a second call, such as the destructor's after an explicit Kill, do nothing.
	waitpid(fPid, nullptr, 0);
	fPid = -1;
}

namespace
{

int64_t monotonic_now()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace

// The thread starts inside the initialiser list. fThread is declared last in the class, so the
// lock, the vectors and the flags it uses are already constructed.
TimedRecorder::TimedRecorder(const std::string& sink)
    : fThread(&TimedRecorder::Run, this, sink.empty() ? "@DEFAULT_MONITOR@" : sink + ".monitor")
{
}

TimedRecorder::~TimedRecorder()
{
	Stop();
}

void TimedRecorder::Run(const std::string& device)
{
	pa_sample_spec format{PA_SAMPLE_FLOAT32NE, 48000, 2};
	// Small reads, so that each one's time is close to its last sample's.
	pa_buffer_attr attributes{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1),
	                          uint32_t(240 * 2 * sizeof(float))};
	int error = 0;
	pa_simple* stream =
	        pa_simple_new(nullptr, "quibo-test-recorder", PA_STREAM_RECORD, device.c_str(),
	                      "monitor", &format, nullptr, &attributes, &error);
	if (stream == nullptr) {
		fFailed = true;
		return;
	}
	std::vector<float> piece(240 * 2);
	int64_t total = 0;
	// The flag is looked at between reads, so Stop waits for the read in progress, which asks for
	// 240 frames or 5 ms of sound.
	while (!fQuit) {
		if (pa_simple_read(stream, piece.data(), piece.size() * sizeof(float), &error) < 0) {
			fFailed = true;
			break;
		}
		int64_t now = monotonic_now();
		pa_usec_t latency = pa_simple_get_latency(stream, &error);
		// total counts frames, not floats, and includes this read before the estimate below. After
		// the second read it is 480, so the last sample has index 479 and sample 0 was played 479
		// * 1000000 / 48000 = 9979 microseconds before it.
		total += 240;
		std::lock_guard<std::mutex> hold(fLock);
		fSamples.insert(fSamples.end(), piece.begin(), piece.end());
		// The last sample read was played latency ago.
		if (latency != pa_usec_t(-1))
			fStarts.push_back(now - int64_t(latency) - (total - 1) * 1000000 / 48000);
	}
	pa_simple_free(stream);
}

bool TimedRecorder::WaitUntilRecording()
{
	for (int i = 0; i < 500 && !fFailed; i++) {
		{
			std::lock_guard<std::mutex> hold(fLock);
			// 200 estimates, one per read of 240 frames, are 48000 frames or one second.
			if (fStarts.size() >= 200)
				return true;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return false;
}

void TimedRecorder::Stop()
{
	fQuit = true;
	if (fThread.joinable())
		fThread.join();
}

std::vector<float> TimedRecorder::Left()
{
	Stop();
	return LeftSoFar();
}

std::vector<float> TimedRecorder::LeftSoFar()
{
	std::lock_guard<std::mutex> hold(fLock);
	std::vector<float> left(fSamples.size() / 2);
	for (size_t i = 0; i < left.size(); i++)
		left[i] = fSamples[2 * i];
	return left;
}

bool TimedRecorder::WaitUntilPlayedOut(float threshold, int64_t silence, int64_t timeout)
{
	for (bigtime_t until = system_time() + timeout; system_time() < until; snooze(20000)) {
		if (played_out(LeftSoFar(), threshold, silence))
			return true;
	}
	return false;
}

int64_t TimedRecorder::StartTime()
{
	std::lock_guard<std::mutex> hold(fLock);
	if (fStarts.empty())
		return -1;
	// nth_element reorders its input, so the median is taken from a copy. The median keeps a few
	// reads with a late timestamp or an odd latency from shifting the result.
	std::vector<int64_t> starts = fStarts;
	std::nth_element(starts.begin(), starts.begin() + long(starts.size() / 2), starts.end());
	return starts[starts.size() / 2];
}

SineFit fit_sine(const std::vector<float>& samples, size_t first, size_t count, double frequency,
                 double rate)
{
	SineFit fit;
	if (first >= samples.size() || count == 0)
		return fit;
	count = std::min(count, samples.size() - first);
	// Normal equations of x = a sin + b cos + c, solved by Cramer's rule.
	double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, xs = 0, xc = 0, x1 = 0;
	double step = 2 * M_PI * frequency / rate;
	for (size_t i = 0; i < count; i++) {
		double s = sin(step * double(i)), c = cos(step * double(i)), x = samples[first + i];
		ss += s * s;
		cc += c * c;
		sc += s * c;
		s1 += s;
		c1 += c;
		xs += x * s;
		xc += x * c;
		x1 += x;
	}
	double n = double(count);
	auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h,
	               double k) {
		return a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
	};
	double d = det3(ss, sc, s1, sc, cc, c1, s1, c1, n);
	// No unique solution exists: a frequency of 0, for example, makes every sine term 0. The fit
	// is then returned with its zero defaults.
	if (d == 0)
		return fit;
	double a = det3(xs, sc, s1, xc, cc, c1, x1, c1, n) / d;
	double b = det3(ss, xs, s1, sc, xc, c1, s1, x1, n) / d;
	double offset = det3(ss, sc, xs, sc, cc, xc, s1, c1, x1) / d;
	double signal = 0, noise = 0;
	for (size_t i = 0; i < count; i++) {
		double model = a * sin(step * double(i)) + b * cos(step * double(i));
		double residual = samples[first + i] - model - offset;
		signal += model * model;
		noise += residual * residual;
		if (fabs(residual) > fit.worstResidual) {
			fit.worstResidual = fabs(residual);
			fit.worstAt = first + i;
		}
	}
	fit.amplitude = hypot(a, b);
	// With no residual at all the ratio would divide by zero, so 400 dB stands for a perfect fit.
	fit.sinad = noise > 0 ? 10 * log10(signal / noise) : 400;
	return fit;
}

bool played_out(const std::vector<float>& samples, float threshold, int64_t silence)
{
	size_t last = samples.size();
	while (last > 0 && std::fabs(samples[last - 1]) < threshold)
		last--;
	// At 48 samples per millisecond, a silence of 100000 microseconds needs 4800 quiet samples at
	// the end. A recording with no loud sample gives false however long it is, so waiting does not
	// end before the sound arrives.
	return last > 0 && samples.size() - last >= size_t(silence * 48 / 1000);
}

size_t first_sound(const std::vector<float>& samples, float threshold)
{
	for (size_t i = 0; i < samples.size(); i++) {
		if (fabsf(samples[i]) >= threshold)
			return i;
	}
	return samples.size();
}

std::vector<SoundSpan> sound_spans(const std::vector<float>& samples, size_t gap, size_t from)
{
	std::vector<SoundSpan> spans;
	size_t quiet = 0;
	for (size_t i = from; i < samples.size(); i++) {
		if (fabsf(samples[i]) < 1e-4f) {
			quiet++;
			continue;
		}
		// A shorter quiet run is absorbed into the span. With gap 3, sound at 10, 12 and 20 gives
		// the spans [10, 13) and [20, 21).
		if (spans.empty() || quiet >= gap)
			spans.push_back({i, i + 1});
		else
			spans.back().end = i + 1;
		quiet = 0;
	}
	return spans;
}

size_t sound_before(const std::vector<SoundSpan>& spans, size_t index)
{
	size_t heard = 0;
	// A span that straddles index counts up to it: spans [10, 20) and [30, 40) with index 35 give
	// 10 + 5 = 15.
	for (const SoundSpan& span : spans)
		heard += span.begin < index ? std::min(span.end, index) - span.begin : 0;
	return heard;
}

} // namespace quibo::testing
