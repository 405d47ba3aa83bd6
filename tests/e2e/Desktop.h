// What the end-to-end tests need of the desktop around the programs: a
// private environment per test, programs started and ended by their ids,
// the sink's monitor recorded and analysed, scripting reads of the player's
// windows, and pixels of the X screen.
#pragma once

#include "TestFiles.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace quibo::e2e
{

extern const char* const kPlayerSignature;

// True when the X server and the sound server of the tests are reachable;
// the reason goes to *why otherwise.
bool DesktopAvailable(std::string* why);
std::string Sink();
std::string BuildPath(const std::string& relative);

// Points the runtime, settings and data folders into the given folder and
// makes the build tree's .desktop files the registered applications.
void IsolateDesktop(const test::TempFolder& folder);

// A program of the test, ended (SIGTERM, then SIGKILL) when destroyed.
class Process
{
public:
	Process(const std::vector<std::string>& argv, const std::string& log);
	~Process();
	pid_t Id() const { return fPid; }
	bool Running();
	// Waits for the end; the exit status, or -1 on timeout.
	int Wait(int milliseconds);
	void Kill();

private:
	pid_t fPid = -1;
	int fStatus = -1;
};

// Runs a command line through the shell; its standard output, and the exit
// status in *status.
std::string Shell(const std::string& command, int* status = nullptr);

// A tone of the given frequency and length made by ffmpeg.
void MakeTone(const std::string& path, double frequency, double seconds);

// The sink's monitor, recorded as 16-bit mono at 48 kHz from its start.
class Recorder
{
public:
	explicit Recorder(const std::string& file);
	~Recorder();
	// Loudness (RMS, 0..32767) and frequency by zero crossings of the last
	// milliseconds recorded.
	double Level(int milliseconds);
	double Frequency(int milliseconds);
	// Waits until the last 100 ms hold a tone of about that frequency
	// (within 8 %); false on timeout.
	bool WaitForTone(double frequency, int milliseconds);
	bool WaitForSilence(int milliseconds);
	int64_t Samples();
	// The first sample index, from the given one on, louder than threshold.
	int64_t FirstSoundAfter(int64_t sample, double threshold = 500);
	// The last milliseconds recorded.
	std::vector<int16_t> Tail(int milliseconds);

private:
	std::string fFile;
	Process* fProcess;
};

// quibo-hey SIGNATURE get Text of ...: the text it printed, or "".
std::string HeyText(const std::string& specifiers);
std::string MessageText();
// The title that the play status window shows.
std::string StatusTitle();
std::string Send(const std::string& arguments, int* status = nullptr);

// The opens of a path in what "strace -f -k" wrote: each open's line
// ("PID openat(..., "PATH", ...) = FD"), and how many of them the media
// kit's audio test made (a look at what a file holds, by its stack).
struct PathOpens {
	int opens = 0;
	int looks = 0;
	std::string lines;
};
PathOpens CountOpens(const std::string& trace, const std::string& path);

// Counts pixels of exactly this colour in the bottom rows of the screen.
int CountBottomPixels(int red, int green, int blue, int rows = 60);

} // namespace quibo::e2e
