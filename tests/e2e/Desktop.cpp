/*
 * Runs programs beside the test and observes them from outside, through their exit status, sound,
 * window text and screen pixels. Shell is the base for one-shot tools, while Process forks a
 * long-lived child and later reaps it. Recorder lets a Process append raw samples to a file and
 * reads that file again for every measurement, so results follow the sound as it grows. Children
 * inherit the environment, so IsolateDesktop has to come before any program that should see the
 * private folders.
 */
#include "Desktop.h"

#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quibo::e2e
{

const char* const kPlayerSignature = "application/x-vnd.Quorbin-QuiboKeyboard-Player";

namespace
{

// Must equal the --rate given to parec: Tail turns milliseconds into samples with it, and
// Frequency turns samples back into seconds.
const int kRate = 48000;

std::string Env(const char* name)
{
	const char* value = getenv(name);
	return value ? value : "";
}

} // namespace

bool DesktopAvailable(std::string* why)
{
	if (Env("DISPLAY").empty() || Env("PULSE_SERVER").empty()) {
		*why = "DISPLAY or PULSE_SERVER is not set (scripts/test starts both)";
		return false;
	}
	int status;
	Shell("pactl info >/dev/null 2>&1", &status);
	if (status != 0) {
		*why = "the sound server does not answer";
		return false;
	}
	return true;
}

std::string Sink()
{
	std::string sink = Env("QUIBO_TEST_SINK");
	return sink.empty() ? "quibo_test" : sink;
}

std::string BuildPath(const std::string& relative)
{
	std::string build = Env("QUIBO_BUILD_DIR");
	return build + "/" + relative;
}

void IsolateDesktop(const test::TempFolder& folder)
{
	test::IsolateEnvironment(folder);
	setenv("XDG_DATA_DIRS", BuildPath("share").c_str(), 1);
	setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
}

Process::Process(const std::vector<std::string>& argv, const std::string& log)
{
	// execv wants a null-terminated array of mutable pointers. They point into argv's strings,
	// which the child has as its own copy after the fork.
	std::vector<char*> args;
	for (const std::string& arg : argv)
		args.push_back(const_cast<char*>(arg.c_str()));
	args.push_back(nullptr);
	fPid = fork();
	if (fPid == 0) {
		// Appending lets a restarted program add to the same log, and keeps standard output and
		// error from overwriting each other.
		int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
		if (fd >= 0) {
			dup2(fd, 1);
			dup2(fd, 2);
		}
		int null = open("/dev/null", O_RDONLY);
		dup2(null, 0);
		execv(args[0], args.data());
		// Reached only when execv fails. 127 is the shell's status for a command not found, and
		// _exit skips the exit handlers and buffered output copied from the test.
		_exit(127);
	}
}

Process::~Process()
{
	Kill();
}

// Also reaps the child once it has ended. The id is then cleared, so no later call can signal a
// process that reuses it, and the status stays in fStatus for Wait.
bool Process::Running()
{
	if (fPid <= 0)
		return false;
	int status;
	pid_t done = waitpid(fPid, &status, WNOHANG);
	if (done == fPid) {
		// Death by a signal follows the shell's convention: SIGTERM, 15, gives 143.
		fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
		fPid = -1;
		return false;
	}
	return true;
}

int Process::Wait(int milliseconds)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
	while (Running()) {
		if (std::chrono::steady_clock::now() > until)
			return -1;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return fStatus;
}

void Process::Kill()
{
	if (!Running())
		return;
	kill(fPid, SIGTERM);
	// A timeout leaves fPid positive, which tells it from an ended child.
	if (Wait(3000) < 0 && fPid > 0) {
		kill(fPid, SIGKILL);
		Wait(3000);
	}
}

std::string Shell(const std::string& command, int* status)
{
	std::string output;
	FILE* pipe = popen(command.c_str(), "r");
	if (!pipe) {
		if (status)
			*status = -1;
		return output;
	}
	std::array<char, 4096> buffer;
	size_t read;
	// Reads up to end of file before pclose, so the command cannot block on a full pipe.
	while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
		output.append(buffer.data(), read);
	int result = pclose(pipe);
	if (status)
		*status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
	return output;
}

void MakeTone(const std::string& path, double frequency, double seconds)
{
	int status;
	Shell("ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=" + std::to_string(frequency) +
	              ":duration=" + std::to_string(seconds) + ":sample_rate=44100' -ac 2 '" + path +
	              "' </dev/null",
	      &status);
	if (status != 0)
		throw std::runtime_error("ffmpeg could not make " + path);
}

Recorder::Recorder(const std::string& file) : fFile(file)
{
	// Process uses execv, which does not search PATH, so the shell finds the full path first. Its
	// trailing newline must go.
	std::string parec = Shell("command -v parec");
	while (!parec.empty() && parec.back() == '\n')
		parec.pop_back();
	// parec writes raw samples to its standard output: the log is the file.
	fProcess = new Process({parec, "-d", Sink() + ".monitor", "--raw", "--format=s16le",
	                        "--rate=48000", "--channels=1", "--latency-msec=5"},
	                       file);
}

Recorder::~Recorder()
{
	delete fProcess;
}

int64_t Recorder::Samples()
{
	std::ifstream in(fFile, std::ios::binary | std::ios::ate);
	return in ? int64_t(in.tellg()) / 2 : 0;
}

std::vector<int16_t> Recorder::Tail(int milliseconds)
{
	// 100 ms gives 48000 * 100 / 1000 = 4800 samples; a shorter recording is returned whole.
	size_t count = size_t(kRate) * size_t(milliseconds) / 1000;
	std::ifstream in(fFile, std::ios::binary | std::ios::ate);
	int64_t size = in ? int64_t(in.tellg()) / 2 : 0;
	if (size < int64_t(count))
		count = size_t(size);
	std::vector<int16_t> samples(count);
	in.seekg((size - int64_t(count)) * 2);
	in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(count * 2));
	return samples;
}

double Recorder::Level(int milliseconds)
{
	std::vector<int16_t> samples = Tail(milliseconds);
	if (samples.empty())
		return 0;
	double sum = 0;
	for (int16_t sample : samples)
		sum += double(sample) * sample;
	return std::sqrt(sum / double(samples.size()));
}

// A sine changes sign twice per period: 400 Hz over 100 ms gives about 80 crossings, and 80 / 2 /
// 0.1 s = 400.
double Recorder::Frequency(int milliseconds)
{
	std::vector<int16_t> samples = Tail(milliseconds);
	int crossings = 0;
	for (size_t i = 1; i < samples.size(); i++)
		if ((samples[i - 1] < 0) != (samples[i] < 0))
			crossings++;
	return samples.empty() ? 0 : crossings / 2.0 / (double(samples.size()) / kRate);
}

bool Recorder::WaitForTone(double frequency, int milliseconds)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
	do {
		// The level test comes first because faint noise also crosses zero. For 400 Hz, readings
		// between 368 and 432 pass.
		if (Level(100) > 250 && std::fabs(Frequency(100) - frequency) < frequency * 0.08)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	} while (std::chrono::steady_clock::now() < until);
	return false;
}

bool Recorder::WaitForSilence(int milliseconds)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
	do {
		if (Level(200) < 50)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	} while (std::chrono::steady_clock::now() < until);
	return false;
}

// The index counts from the start of the recording, not from the given sample; -1 means nothing
// louder up to the present end of the file.
int64_t Recorder::FirstSoundAfter(int64_t sample, double threshold)
{
	std::ifstream in(fFile, std::ios::binary);
	in.seekg(sample * 2);
	int16_t value;
	for (int64_t i = sample; in.read(reinterpret_cast<char*>(&value), 2); i++)
		if (std::abs(int(value)) > threshold)
			return i;
	return -1;
}

std::string HeyText(const std::string& specifiers)
{
	std::string output = Shell(BuildPath("bin/quibo-hey") + " " + kPlayerSignature + " get Text " +
	                           specifiers + " 2>/dev/null");
	// The reply's "result" string, printed as: result = "..." (or the bare text).
	size_t quote = output.find('"');
	if (quote != std::string::npos) {
		// Taking the last quote keeps quotes inside the text. With a single quote in the output,
		// both positions agree and the bare text is used.
		size_t end = output.rfind('"');
		if (end > quote)
			return output.substr(quote + 1, end - quote - 1);
	}
	while (!output.empty() && output.back() == '\n')
		output.pop_back();
	return output;
}

std::string MessageText()
{
	return HeyText("of View 0 of Window Message");
}

std::string StatusTitle()
{
	return HeyText("of View 1 of View 0 of Window PlayerStatus");
}

std::string Send(const std::string& arguments, int* status)
{
	return Shell(BuildPath("bin/quibo-send") + " " + arguments + " 2>&1", status);
}

int CountBottomPixels(int red, int green, int blue, int rows)
{
	std::string geometry =
	        Shell("xdpyinfo 2>/dev/null | sed -n 's/.*dimensions: *\\([0-9]*x[0-9]*\\).*/\\1/p'");
	// These stay in force when xdpyinfo prints nothing. With 60 rows the crop is then
	// 1024x60+0+708.
	int width = 1024, height = 768;
	sscanf(geometry.c_str(), "%dx%d", &width, &height);
	std::string raw = Shell("import -silent -window root -crop " + std::to_string(width) + "x" +
	                        std::to_string(rows) + "+0+" + std::to_string(height - rows) +
	                        " -depth 8 rgb:- 2>/dev/null");
	int count = 0;
	// Three bytes per pixel, in the order red, green, blue.
	for (size_t i = 0; i + 2 < raw.size(); i += 3)
		if (uint8_t(raw[i]) == red && uint8_t(raw[i + 1]) == green && uint8_t(raw[i + 2]) == blue)
			count++;
	return count;
}

// Walks the trace as call lines, each followed by its stack frames, which begin with " > ". inOpen
// and looked carry the state from a call to its frames.
PathOpens CountOpens(const std::string& trace, const std::string& path)
{
	PathOpens count;
	bool inOpen = false, looked = false;
	std::istringstream lines(trace);
	for (std::string line; std::getline(lines, line);) {
		if (line.rfind(" > ", 0) == 0) {
			// A frame of the stack of the line before.
			if (inOpen && !looked && line.find("test_audio_file") != std::string::npos) {
				count.looks++;
				// Several frames of one stack may match, but one open counts as one look.
				looked = true;
			}
			continue;
		}
		// The quotes make the whole argument match, so a longer path that contains this one is not
		// counted.
		inOpen = line.find("\"" + path + "\"") != std::string::npos;
		looked = false;
		if (inOpen) {
			count.opens++;
			count.lines += line + "\n";
		}
	}
	return count;
}

} // namespace quibo::e2e
