// Prints the sound output's figures, each case played by quibo-sound-probe
// (or the probe given with --probe, built from another tree, to compare)
// into a PulseAudio null sink of the bench's own, and recorded from its
// monitor with parec:
//   sinad  a half-scale 16-bit sine at 44.1 kHz (1 kHz and 10 kHz) into a
//          48 kHz float sink: signal to noise and distortion of a sine fit
//          (target >= 90 dB; a 16-bit file's own ceiling is about 92 dB).
//   exact  a 48 kHz 16-bit file into a 48 kHz 16-bit sink: how many
//          samples differ (target 0), and the SINAD of a 48 kHz sine.
//   cpu    a 60 s file played in real time: the probe's CPU per second of
//          audio, its wake-ups (context switches) per second, and the
//          daemon's CPU per second of audio (its /proc/PID/stat before and
//          after), beside `pacat --latency-msec=200` playing the same file.
// Usage: sound_bench [sinad|exact|cpu]... [--probe PATH] [--seconds N]
#include "SoundServer.h"
#include "SyntheticExtractor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using quibo::testing::MonitorRecorder;
using quibo::testing::PulseServer;
using quibo::testing::TempFolder;

namespace
{

const char kSink[] = "quibo_bench";
std::string gProbe = QUIBO_SOUND_PROBE;

bool make_raw(const std::string& path, const std::string& expression, int rate, double seconds)
{
	std::ostringstream command;
	command << "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc='" << expression
	        << "':s=" << rate << ":d=" << seconds << "\" -c:a pcm_s16le -f s16le '" << path << "'";
	return system(command.str().c_str()) == 0;
}

struct Run {
	int status = -1;
	double cpuMs = 0;  // user + system
	long switches = 0; // voluntary and involuntary
};

// Runs a program to its end, its output thrown away.
Run run(const std::vector<std::string>& arguments)
{
	std::vector<const char*> argv;
	for (const std::string& argument : arguments)
		argv.push_back(argument.c_str());
	argv.push_back(nullptr);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	pid_t child = -1;
	Run result;
	if (posix_spawnp(&child, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()),
	                 environ) != 0) {
		posix_spawn_file_actions_destroy(&actions);
		return result;
	}
	posix_spawn_file_actions_destroy(&actions);
	int status = 0;
	rusage usage{};
	wait4(child, &status, 0, &usage);
	result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	result.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
	               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
	result.switches = usage.ru_nvcsw + usage.ru_nivcsw;
	return result;
}

// The daemon's CPU so far, in milliseconds.
double process_cpu_ms(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	size_t close = text.rfind(')');
	if (close == std::string::npos)
		return 0;
	std::istringstream fields(text.substr(close + 2));
	std::string field;
	unsigned long long utime = 0, stime = 0;
	for (int i = 3; fields >> field; i++) {
		if (i == 14)
			utime = std::stoull(field);
		if (i == 15) {
			stime = std::stoull(field);
			break;
		}
	}
	return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

std::vector<float> left_of(const std::vector<float>& interleaved)
{
	std::vector<float> left(interleaved.size() / 2);
	for (size_t i = 0; i < left.size(); i++)
		left[i] = interleaved[2 * i];
	return left;
}

double recorded_sinad(const TempFolder& folder, const std::string& file, int rate, int frequency)
{
	MonitorRecorder recorder(folder.File("monitor.raw"), kSink, "float32le");
	if (!recorder.WaitUntilRecording())
		return -1;
	if (run({gProbe, file, std::to_string(rate), "2"}).status != 0)
		return -1;
	std::vector<float> left = left_of(recorder.Samples());
	size_t start = quibo::testing::first_sound(left, 0.05f);
	if (start + 4800 + 96000 > left.size())
		return -1;
	return quibo::testing::fit_sine(left, start + 4800, 96000, frequency, 48000).sinad;
}

void bench_sinad(const TempFolder& folder)
{
	PulseServer server(folder.Path(), kSink, "rate=48000 format=float32le channels=2");
	if (!server.Ready()) {
		printf("sinad: pulseaudio did not start\n");
		return;
	}
	setenv("PULSE_SERVER", server.Address().c_str(), 1);
	printf("sinad: half-scale 16-bit sine into a 48 kHz float sink, fit over 2 s (%s)\n",
	       gProbe.c_str());
	struct Case {
		int rate, frequency;
	} cases[] = {{44100, 1000}, {44100, 10000}, {48000, 1000}, {48000, 10000}};
	for (const Case& c : cases) {
		std::string file = folder.File("sine.raw");
		std::string tone = "0.5*sin(2*PI*" + std::to_string(c.frequency) + "*t)";
		if (!make_raw(file, tone + "|" + tone, c.rate, 3)) {
			printf("  ffmpeg could not make the file\n");
			return;
		}
		double sinad = recorded_sinad(folder, file, c.rate, c.frequency);
		printf("  %5d Hz file, %5d Hz tone: SINAD %.1f dB\n", c.rate, c.frequency, sinad);
	}
}

void bench_exact(const TempFolder& folder)
{
	PulseServer server(folder.Path(), kSink, "rate=48000 format=s16le channels=2");
	if (!server.Ready()) {
		printf("exact: pulseaudio did not start\n");
		return;
	}
	setenv("PULSE_SERVER", server.Address().c_str(), 1);
	std::string file = folder.File("noise.raw");
	if (!make_raw(file, "0.6*sin(2*PI*997*t)+0.3*(random(0)-0.5)|0.9*(random(1)-0.5)", 48000, 2))
		return;
	std::ifstream in(file, std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	std::vector<int16> played(bytes.size() / 2);
	memcpy(played.data(), bytes.data(), played.size() * 2);
	MonitorRecorder recorder(folder.File("monitor.raw"), kSink, "s16le");
	if (!recorder.WaitUntilRecording() || run({gProbe, file, "48000", "2"}).status != 0) {
		printf("exact: the probe did not play\n");
		return;
	}
	std::vector<float> recorded = recorder.Samples();
	auto step = [&](size_t i) { return int16(lrintf(recorded[i] * 32768.f)); };
	size_t sound = 0;
	while (sound < recorded.size() && step(sound) == 0)
		sound++;
	sound -= sound % 2;
	// The recording may begin a little into the file (the server's rewind
	// at a stream's start): the best alignment within 50 ms.
	size_t best = 0, bestSame = 0;
	for (size_t k = 0; k < 4800 && k < played.size(); k += 2) {
		size_t same = 0;
		for (size_t i = 0; i < 256 && sound + i < recorded.size(); i++)
			same += step(sound + i) == played[k + i];
		if (same > bestSame) {
			bestSame = same;
			best = k;
		}
	}
	size_t compared = 0, differ = 0;
	for (size_t i = best; i < played.size() && sound + i - best < recorded.size(); i++, compared++)
		differ += step(sound + i - best) != played[i];
	printf("exact: 48 kHz 16-bit file into a 48 kHz 16-bit sink: %zu of %zu samples differ "
	       "(the recording starts %.1f ms into the file)\n",
	       differ, compared, double(best) / 96.0);
}

void bench_cpu(const TempFolder& folder, int seconds)
{
	PulseServer server(folder.Path(), kSink, "rate=48000 format=s16le channels=2");
	if (!server.Ready()) {
		printf("cpu: pulseaudio did not start\n");
		return;
	}
	setenv("PULSE_SERVER", server.Address().c_str(), 1);
	std::string file = folder.File("long.raw");
	if (!make_raw(file, "0.3*sin(2*PI*440*t)|0.3*sin(2*PI*660*t)", 44100, seconds))
		return;
	std::string file48 = folder.File("long48.raw");
	if (!make_raw(file48, "0.3*sin(2*PI*440*t)|0.3*sin(2*PI*660*t)", 48000, seconds))
		return;
	printf("cpu: %d s raw 16-bit stereo played in real time into a 48 kHz null sink\n", seconds);
	struct Case {
		const char* name;
		std::vector<std::string> command;
	} cases[] = {
	        {"probe 44.1k", {gProbe, file, "44100", "2"}},
	        {"probe 48k", {gProbe, file48, "48000", "2"}},
	        {"pacat 44.1k",
	         {"pacat", "--latency-msec=200", "--format=s16le", "--rate=44100", "--channels=2",
	          "--raw", file}},
	};
	for (const Case& c : cases) {
		double daemonBefore = process_cpu_ms(server.Pid());
		Run result = run(c.command);
		double daemon = process_cpu_ms(server.Pid()) - daemonBefore;
		printf("  %-12s %s  client %.2f ms/s  wake-ups %.1f /s  daemon %.2f ms/s\n", c.name,
		       result.status == 0 ? "ok    " : "FAILED", result.cpuMs / seconds,
		       double(result.switches) / seconds, daemon / seconds);
	}
}

} // namespace

int main(int argc, char** argv)
{
	std::vector<std::string> what;
	int seconds = 60;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--probe") == 0 && i + 1 < argc)
			gProbe = argv[++i];
		else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
			seconds = std::max(5, atoi(argv[++i]));
		else
			what.push_back(argv[i]);
	}
	if (what.empty())
		what = {"sinad", "exact", "cpu"};
	unsetenv("QUIBO_AUDIO_SINK");
	TempFolder folder;
	for (const std::string& name : what) {
		if (name == "sinad")
			bench_sinad(folder);
		else if (name == "exact")
			bench_exact(folder);
		else if (name == "cpu")
			bench_cpu(folder, seconds);
		else
			fprintf(stderr, "sound_bench: unknown figure %s\n", name.c_str());
		fflush(stdout);
	}
	return 0;
}
