// Whole-program figures of the player under the X server and sound server
// that scripts/test starts (DISPLAY, PULSE_SERVER): command to pixels,
// command to sound, launch to sound, start with a file to its sound, start
// to ready, resident memory, a command's round trip to the application's
// answer, the answers while 'next' waits on a file whose reads stall and a
// second 'next' to sound, and a quit while the reads stall. Prints medians;
// bench/app/run.sh starts the servers and runs it.
//   bench_app_desktop [BUILD_DIR [FIGURE...]]   FIGURE: start eject next
//   launch play memory roundtrip held quit (all by default); the programs are
//   those of BUILD_DIR, the stalling mirror (quibo-stall-fs) this build's.
#include "PrivateHome.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "kernel/OS.h"
#include "storage/EntryRef.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

const char* const kSignature = "application/x-vnd.Quorbin-QuiboKeyboard-Player";
using Clock = std::chrono::steady_clock;

// Set by main before the first bench: the private folder for the bench's files, and the build
// folder whose bin/ holds the programs.
std::string gRoot, gBuild;

double Ms(Clock::time_point from, Clock::time_point to)
{
	return std::chrono::duration<double, std::milli>(to - from).count();
}

// Takes a copy, so sorting leaves the caller's list alone. An even count gives the upper of the
// two middle values: 1, 2, 3, 4 gives 3. No values give -1, which shows up in the printed figure.
double Median(std::vector<double> values)
{
	if (values.empty())
		return -1;
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

// Starts argv[0], which must be a full path since execv does not search PATH. The child's output
// goes to /dev/null to keep it out of the printed figures, and its errors are appended to
// programs.log. The caller has to reap the child.
pid_t Spawn(const std::vector<std::string>& argv)
{
	pid_t pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_RDWR);
		dup2(null, 0);
		dup2(null, 1);
		int log = open((gRoot + "/programs.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
		dup2(log, 2);
		std::vector<char*> args;
		for (const std::string& arg : argv)
			args.push_back(const_cast<char*>(arg.c_str()));
		args.push_back(nullptr);
		execv(args[0], args.data());
		// Not exit(): that would flush the bench's buffered output a second time from the child.
		_exit(127);
	}
	return pid;
}

int WaitExit(pid_t pid)
{
	int status = 0;
	waitpid(pid, &status, 0);
	return status;
}

// Answers once the application's loop handles messages.
bool Ready()
{
	BMessenger app(kSignature);
	if (!app.IsValid())
		return false;
	// Any answer will do, as only the status of the send is looked at.
	BMessage ping(FourCC("bnch")), reply;
	return app.SendMessage(&ping, &reply, 1000000, 1000000) == B_OK;
}

uint32 Code(const char* code)
{
	return (uint32(uint8(code[0])) << 24) | (uint32(uint8(code[1])) << 16) |
	       (uint32(uint8(code[2])) << 8) | uint32(uint8(code[3]));
}

void SendCommand(const char* code)
{
	BMessenger(kSignature).SendMessage(Code(code));
}

// Sends the command and waits until the application has handled it (its
// answer, B_NO_REPLY, comes then); the milliseconds that took, -1 for none.
double AnsweredMs(const char* code)
{
	BMessage message(Code(code)), reply;
	auto start = Clock::now();
	if (BMessenger(kSignature).SendMessage(&message, &reply, 20000000, 20000000) != B_OK)
		return -1;
	return Ms(start, Clock::now());
}

double Percentile(std::vector<double> values, double fraction)
{
	if (values.empty())
		return -1;
	std::sort(values.begin(), values.end());
	return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

void QuitPlayer(pid_t pid)
{
	SendCommand("_QRQ");
	// Up to 5 s, in steps of 10 ms, for the player to save its state and end by itself.
	for (int i = 0; i < 500 && waitpid(pid, nullptr, WNOHANG) == 0; i++)
		usleep(10000);
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
}

// Returns only once the player answers, so a command sent right after it finds a running message
// loop.
pid_t StartPlayer(const std::vector<std::string>& files = {})
{
	std::vector<std::string> argv = {gBuild + "/bin/QuiboKeyboardPlayer"};
	argv.insert(argv.end(), files.begin(), files.end());
	pid_t pid = Spawn(argv);
	while (!Ready())
		usleep(1000);
	return pid;
}

// The source is an ffmpeg lavfi expression. It and the path stand in single quotes in a shell
// command, so neither may contain one. A failure is reported and the bench goes on.
void Tone(const std::string& path, const char* source)
{
	std::string command = std::string("ffmpeg -loglevel error -y -f lavfi -i '") + source +
	                      "' -ac 2 '" + path + "' </dev/null";
	if (system(command.c_str()) != 0)
		fprintf(stderr, "ffmpeg failed: %s\n", path.c_str());
}

// The sink's monitor, read in 2 ms pieces on a thread of its own.
class SoundWatch
{
public:
	SoundWatch()
	{
		const char* sink = getenv("QUIBO_TEST_SINK");
		std::string device = std::string(sink ? sink : "quibo_test") + ".monitor";
		pa_sample_spec format = {PA_SAMPLE_S16LE, 48000, 1};
		// The last value is the fragment size: 192 bytes are 96 mono 16-bit samples, 2 ms at
		// 48,000 Hz. The others, at -1, are left to the server.
		pa_buffer_attr attr = {uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1), 192};
		int error;
		fStream = pa_simple_new(nullptr, "quibo-bench", PA_STREAM_RECORD, device.c_str(), "monitor",
		                        &format, nullptr, &attr, &error);
		if (!fStream) {
			fprintf(stderr, "cannot record %s: %s\n", device.c_str(), pa_strerror(error));
			return;
		}
		// Started only with an open stream; without one, WaitForSound runs into its time limit and
		// returns false.
		fThread = std::thread([this] { Loop(); });
	}

	~SoundWatch()
	{
		// The thread must have ended before the stream it reads is freed. It sees fStop after its
		// current read.
		fStop = true;
		if (fThread.joinable())
			fThread.join();
		if (fStream)
			pa_simple_free(fStream);
	}

	// Waits for sound after the call; the time it arrived, or none.
	bool WaitForSound(Clock::time_point* when, int milliseconds = 3000)
	{
		// Cleared before arming, so sound heard for an earlier call does not count for this one.
		fHeard = false;
		fArmed = true;
		auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
		// The length of this sleep does not blur the figure, because Loop takes the time itself.
		while (!fHeard && Clock::now() < until)
			usleep(200);
		fArmed = false;
		*when = fWhen;
		return fHeard;
	}

	void WaitForSilence()
	{
		fQuietSince = Clock::now() + std::chrono::hours(1);
		fWatchQuiet = true;
		auto until = Clock::now() + std::chrono::seconds(3);
		while (Clock::now() < until &&
		       !(fQuiet && Clock::now() - fQuietSince.load() > std::chrono::milliseconds(100)))
			usleep(1000);
		fWatchQuiet = false;
	}

private:
	void Loop()
	{
		int16_t samples[96];
		int error;
		while (!fStop && pa_simple_read(fStream, samples, sizeof(samples), &error) >= 0) {
			int peak = 0;
			for (int16_t sample : samples)
				peak = std::max(peak, std::abs(int(sample)));
			// About 1 % of full scale, so faint noise does not pass for sound.
			bool loud = peak > 300;
			if (loud && fArmed && !fHeard) {
				fWhen = Clock::now();
				fHeard = true;
			}
			if (!loud && !fQuiet)
				fQuietSince = Clock::now();
			fQuiet = !loud;
		}
	}

	pa_simple* fStream = nullptr;
	std::thread fThread;
	std::atomic<bool> fStop{false}, fArmed{false}, fHeard{false}, fQuiet{true}, fWatchQuiet{false};
	std::atomic<Clock::time_point> fQuietSince{Clock::now()};
	// Not atomic: Loop writes it before it sets fHeard, so whoever sees fHeard true finds the time
	// complete.
	Clock::time_point fWhen;
};

// The width of the message window's letters (50, 190, 255) in the bottom
// rows of the screen, or 0 when none show.
int TextWidth(Display* display)
{
	int width = DisplayWidth(display, DefaultScreen(display));
	int height = DisplayHeight(display, DefaultScreen(display));
	const int rows = 50;
	XImage* image = XGetImage(display, DefaultRootWindow(display), 0, height - rows,
	                          unsigned(width), rows, AllPlanes, ZPixmap);
	if (!image)
		return 0;
	// Start values outside the screen, so the first matching pixel sets both. Matches from x = 100
	// to x = 399 give a width of 300.
	int left = width, right = -1;
	for (int y = 0; y < rows; y++)
		for (int x = 0; x < width; x++) {
			unsigned long pixel = XGetPixel(image, x, y);
			// Reads the pixel as 0xRRGGBB, which needs a screen of that layout; the letters'
			// colour is then 0x32BEFF.
			int r = int((pixel >> 16) & 0xFF), g = int((pixel >> 8) & 0xFF), b = int(pixel & 0xFF);
			if (r == 50 && g == 190 && b == 255) {
				left = std::min(left, x);
				right = std::max(right, x);
			}
		}
	XDestroyImage(image);
	return right < 0 ? 0 : right - left + 1;
}

// First measures the width of each text, then times how long the screen takes to change from one
// width to the other. Even runs send through quibo-send, odd ones directly, 20 of each.
void BenchEjectToPixels()
{
	Display* display = XOpenDisplay(nullptr);
	if (!display) {
		printf("ejct to pixels: no X display\n");
		return;
	}
	pid_t player = StartPlayer();
	// Alternate two texts of different widths, so each change is seen.
	SendCommand("rand");
	usleep(300000);
	int shuffledWidth = TextWidth(display);
	SendCommand("ejct");
	usleep(300000);
	int ejectWidth = TextWidth(display);
	if (ejectWidth == 0 || ejectWidth == shuffledWidth) {
		printf("ejct to pixels: the two texts cannot be told apart on the screen (%d, %d)\n",
		       ejectWidth, shuffledWidth);
		QuitPlayer(player);
		XCloseDisplay(display);
		return;
	}
	std::vector<double> spawned, sent;
	for (int run = 0; run < 40; run++) {
		bool viaTool = run % 2 == 0;
		SendCommand("rand");
		auto until = Clock::now() + std::chrono::seconds(2);
		// The shuffle text has to be back on the screen before the clock starts, or the eject text
		// of the last run would count at once.
		while (TextWidth(display) != shuffledWidth && Clock::now() < until)
			usleep(500);
		auto start = Clock::now();
		if (viaTool)
			WaitExit(Spawn({gBuild + "/bin/quibo-send", "ejct"}));
		else
			SendCommand("ejct");
		until = Clock::now() + std::chrono::seconds(2);
		// No sleep here, since it would add to the measured time.
		while (TextWidth(display) != ejectWidth && Clock::now() < until)
			;
		(viaTool ? spawned : sent).push_back(Ms(start, Clock::now()));
	}
	printf("ejct to the message window's pixels: median %.2f ms from starting quibo-send, "
	       "%.2f ms from the send itself  (target <= 20 ms)\n",
	       Median(spawned), Median(sent));
	QuitPlayer(player);
	XCloseDisplay(display);
}

// The first file is silent and the second a tone, so after "next" the first loud piece can only
// come from the new file. The tone.mp3 made here is also used by BenchLaunchToSound and
// BenchMemory, which must run later.
void BenchNextToSound(SoundWatch& watch)
{
	std::string silence = gRoot + "/silence.wav", tone = gRoot + "/tone.mp3";
	Tone(silence, "anullsrc=r=44100:cl=stereo:d=30");
	Tone(tone, "sine=frequency=500:duration=30:sample_rate=44100");
	pid_t player = StartPlayer({silence, tone});
	std::vector<double> times;
	for (int run = 0; run < 20; run++) {
		SendCommand("frst");
		watch.WaitForSilence();
		usleep(200000);
		auto start = Clock::now();
		SendCommand("next");
		Clock::time_point heard;
		// A run without sound is left out of the median; the printed count shows how many remain.
		if (watch.WaitForSound(&heard))
			times.push_back(Ms(start, heard));
	}
	printf("'next' while playing to the new file's first sound at the sink: median %.2f ms over "
	       "%zu runs  (target <= 15 ms; includes the monitor's 2 ms pieces)\n",
	       Median(times), times.size());
	QuitPlayer(player);
}

void BenchLaunchToSound(SoundWatch& watch)
{
	std::string tone = gRoot + "/tone.mp3", other = gRoot + "/other.mp3";
	Tone(other, "sine=frequency=800:duration=30:sample_rate=44100");
	// This session only leaves a saved playlist behind, for the launches below to play from.
	pid_t player = StartPlayer({tone, other});
	SendCommand("stop");
	QuitPlayer(player);
	std::vector<double> times;
	for (int run = 0; run < 10; run++) {
		watch.WaitForSilence();
		auto start = Clock::now();
		pid_t sender = Spawn({gBuild + "/bin/quibo-send", "--launch", "play"});
		Clock::time_point heard;
		bool ok = watch.WaitForSound(&heard, 5000);
		WaitExit(sender);
		if (ok)
			times.push_back(Ms(start, heard));
		while (!Ready())
			usleep(1000);
		SendCommand("stop");
		// This player was started by quibo-send, so its process number is not known here. Its end
		// is seen by its signature going away, for which up to 3 s are allowed.
		SendCommand("_QRQ");
		for (int i = 0; i < 300 && BMessenger(kSignature).IsValid(); i++)
			usleep(10000);
	}
	printf("launch by 'quibo-send --launch play' with a saved playlist to the first sound: "
	       "median %.2f ms over %zu runs  (target <= 100 ms)\n",
	       Median(times), times.size());
}

// The program started with a file to that file's first sound: the whole
// start, from the program's own loading to the first write of its stream.
void BenchStartToSound(SoundWatch& watch)
{
	std::string tone = gRoot + "/tone.mp3";
	Tone(tone, "sine=frequency=500:duration=30:sample_rate=44100");
	std::vector<double> times;
	for (int run = 0; run < 10; run++) {
		watch.WaitForSilence();
		auto start = Clock::now();
		pid_t player = Spawn({gBuild + "/bin/QuiboKeyboardPlayer", tone});
		Clock::time_point heard;
		if (watch.WaitForSound(&heard, 5000))
			times.push_back(Ms(start, heard));
		while (!Ready())
			usleep(1000);
		QuitPlayer(player);
	}
	printf("'QuiboKeyboardPlayer FILE' started to the file's first sound at the sink: median %.2f "
	       "ms, fastest %.2f ms over %zu runs  (target <= 40 ms)\n",
	       Median(times), Percentile(times, 0), times.size());
}

// Writes the fields that QuiboApp::LoadState reads, under the same names. The folder config must
// exist, as ofstream makes none.
void WriteSavedPlaylist(int entries)
{
	BMessage state(0);
	for (int i = 0; i < entries; i++) {
		// Made-up device and folder numbers will do, because a start does not look at the entries.
		entry_ref ref(2049, 4242, ("Track " + std::to_string(i) + ".mp3").c_str());
		ref.directoryPath = gRoot + "/music";
		state.AddRef("refs", &ref);
	}
	entry_ref none;
	state.AddRef("currentRef", &none);
	std::string data;
	state.Flatten(&data);
	std::ofstream(gRoot + "/config/QuiboKeyboardPlayer", std::ios::binary) << data;
}

void BenchStartToReady()
{
	WriteSavedPlaylist(10000);
	std::vector<double> times;
	for (int run = 0; run < 10; run++) {
		auto start = Clock::now();
		// Not StartPlayer, whose 1 ms steps are coarser than the 200 µs used here.
		pid_t player = Spawn({gBuild + "/bin/QuiboKeyboardPlayer"});
		while (!Ready())
			usleep(200);
		times.push_back(Ms(start, Clock::now()));
		kill(player, SIGKILL); // no save: the next run reads the same file
		waitpid(player, nullptr, 0);
		// The killed player's signature must be gone, or Ready could take it for the next run's
		// player.
		for (int i = 0; i < 300 && BMessenger(kSignature).IsValid(); i++)
			usleep(1000);
	}
	printf("start to ready with a saved playlist of 10,000 entries: median %.2f ms  "
	       "(target <= 100 ms)\n",
	       Median(times));
	// The benches that follow start without these 10,000 entries.
	std::filesystem::remove(gRoot + "/config/QuiboKeyboardPlayer");
}

// VmRSS, and the anonymous (heap, stacks) part of it, in kB.
long ResidentKb(pid_t pid, const char* key = "VmRSS:")
{
	// Finds the line that starts with the key, such as "VmRSS:   12345 kB"; atol skips the blanks
	// and stops at the unit, giving 12345. A missing file or key gives -1.
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(status, line))
		if (line.rfind(key, 0) == 0)
			return atol(line.c_str() + strlen(key));
	return -1;
}

void BenchMemory()
{
	std::string tone = gRoot + "/tone.mp3";
	pid_t player = StartPlayer();
	// Time for the start to settle before the idle figure; the playing one gets 3 s.
	usleep(1000000);
	long idle = ResidentKb(player), idleAnon = ResidentKb(player, "RssAnon:");
	QuitPlayer(player);
	player = StartPlayer({tone});
	usleep(3000000);
	long playing = ResidentKb(player), playingAnon = ResidentKb(player, "RssAnon:");
	QuitPlayer(player);
	printf("resident memory (VmRSS): idle %.1f MB (target <= 30 MB), playing an MP3 %.1f MB "
	       "(target <= 40 MB); of which anonymous %.1f MB and %.1f MB, the rest shared "
	       "library pages\n",
	       double(idle) / 1024, double(playing) / 1024, double(idleAnon) / 1024,
	       double(playingAnon) / 1024);
}

// Commands sent one at a time, each waited for until the application
// answers: the volume ones, and navigation while a file plays (which asked
// the player for its status before each decision).
void BenchCommandRoundTrip()
{
	std::string a = gRoot + "/music/round-a.mp3", b = gRoot + "/music/round-b.mp3";
	Tone(a, "sine=frequency=500:duration=60:sample_rate=44100");
	Tone(b, "sine=frequency=700:duration=60:sample_rate=44100");
	pid_t player = StartPlayer({a, b});
	usleep(300000);
	const char* const pairs[][2] = {{"vold", "volu"}, {"next", "prev"}};
	for (const auto& pair : pairs) {
		std::vector<double> times;
		for (int run = 0; run < 400; run++)
			times.push_back(AnsweredMs(pair[run % 2]));
		printf("'%s'/'%s' sent to the application's answer: median %.3f ms, p99 %.3f ms over "
		       "%zu  (target <= 0.5 / <= 2 ms)\n",
		       pair[0], pair[1], Median(times), Percentile(times, 0.99), times.size());
	}
	QuitPlayer(player);
}

// A mirror of a folder whose reads stall on demand (quibo-stall-fs, this
// tree's own: both builds are measured against the same one).
class StalledShare
{
public:
	StalledShare()
	{
		fSource = gRoot + "/share";
		fMount = gRoot + "/mnt";
		mkdir(fSource.c_str(), 0700);
		mkdir(fMount.c_str(), 0700);
		std::string helper =
		        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quibo-stall-fs";
		if (access(helper.c_str(), X_OK) != 0) {
			fError = "no stalling mirror (libfuse3)";
			return;
		}
		fProgram = Spawn({helper, fSource, fMount});
		for (int i = 0; i < 500 && access((fMount + "/.stats").c_str(), F_OK) != 0; i++)
			usleep(10000);
		if (access((fMount + "/.stats").c_str(), F_OK) != 0)
			fError = "no FUSE mount";
	}
	~StalledShare()
	{
		Command("go");
		WaitExit(Spawn({"/bin/fusermount3", "-u", fMount}));
		if (fProgram > 0) {
			kill(fProgram, SIGTERM);
			waitpid(fProgram, nullptr, 0);
		}
	}

	const std::string& Error() const { return fError; }
	// A copy of the file on the share; its path through the mirror.
	std::string Put(const std::string& file, const std::string& name)
	{
		std::filesystem::copy_file(file, fSource + "/" + name,
		                           std::filesystem::copy_options::overwrite_existing);
		return fMount + "/" + name;
	}
	void Command(const std::string& line) { std::ofstream(fMount + "/.stall") << line << "\n"; }

private:
	std::string fSource, fMount, fError;
	pid_t fProgram = -1;
};

// 'next' onto a file whose reads stall 5 s: the volume key and a query to
// the application, answered meanwhile; then a second 'next', to a local
// file, until its first sound (the file before is silent).
void BenchHeldPlayer(SoundWatch& watch)
{
	StalledShare share;
	if (!share.Error().empty()) {
		printf("while 'next' waits on a stalled file: %s\n", share.Error().c_str());
		return;
	}
	std::string quiet = gRoot + "/music/quiet.mp3", tone = gRoot + "/music/after.mp3";
	Tone(quiet, "anullsrc=r=44100:cl=stereo:d=60");
	Tone(tone, "sine=frequency=600:duration=60:sample_rate=44100");
	pid_t player = StartPlayer();
	std::vector<double> keys, queries, sounds;
	for (int run = 0; run < 3; run++) {
		std::string name = "stall-" + std::to_string(run) + ".mp3";
		std::string stalled = share.Put(tone, name);
		WaitExit(Spawn({gBuild + "/bin/QuiboKeyboardPlayer", quiet, stalled, tone}));
		usleep(800000);
		watch.WaitForSilence();
		share.Command("block 5000 file " + name);
		SendCommand("next");
		usleep(100000); // the look, or the open, waits on the share now
		// All three at once, so that each is measured during the stall.
		double key = -1, query = -1;
		std::thread keyThread([&] { key = AnsweredMs("vold"); });
		std::thread queryThread([&] { query = AnsweredMs("bnch"); });
		auto start = Clock::now();
		SendCommand("next");
		Clock::time_point heard;
		sounds.push_back(watch.WaitForSound(&heard, 10000) ? Ms(start, heard) : -1);
		keyThread.join();
		queryThread.join();
		keys.push_back(key);
		queries.push_back(query);
		share.Command("go");
		usleep(500000);
		AnsweredMs("volu");
	}
	printf("while 'next' waits on a file whose reads stall 5 s: 'vold' answered in %.2f ms "
	       "(most %.2f), a query in %.2f ms (most %.2f), over %zu runs  (target <= 50 ms)\n",
	       Median(keys), Percentile(keys, 1.0), Median(queries), Percentile(queries, 1.0),
	       keys.size());
	printf("a second 'next' during that stall, to the new file's first sound: median %.1f ms, "
	       "most %.1f ms  (target <= 100 ms; -1: not heard within 10 s)\n",
	       Median(sounds), Percentile(sounds, 1.0));
	QuitPlayer(player);
}

// A quit while every read of the share stalls 60 s, the playing file and
// the entry 'next' reached on it: until the process is gone (at most 20 s
// are waited for).
void BenchStalledQuit()
{
	StalledShare share;
	if (!share.Error().empty()) {
		printf("quit while reads stall: %s\n", share.Error().c_str());
		return;
	}
	std::string tone = gRoot + "/music/quit.mp3";
	Tone(tone, "sine=frequency=500:duration=60:sample_rate=44100");
	std::vector<double> times;
	bool late = false;
	for (int run = 0; run < 3; run++) {
		std::string playing = share.Put(tone, "playing.mp3"), next = share.Put(tone, "next.mp3");
		pid_t player = StartPlayer({playing, next});
		usleep(1000000);
		share.Command("block 60000");
		SendCommand("next");
		usleep(200000);
		auto start = Clock::now();
		SendCommand("_QRQ");
		bool gone = false;
		while (!gone && Ms(start, Clock::now()) < 20000) {
			gone = waitpid(player, nullptr, WNOHANG) == player;
			if (!gone)
				usleep(1000);
		}
		times.push_back(Ms(start, Clock::now()));
		late = late || !gone;
		share.Command("go");
		if (!gone) {
			kill(player, SIGKILL);
			waitpid(player, nullptr, 0);
		}
		for (int i = 0; i < 300 && BMessenger(kSignature).IsValid(); i++)
			usleep(10000);
	}
	printf("quit (state saved, process gone) while reads stall 60 s: median %.0f ms, most %.0f ms "
	       "over %zu runs%s  (target <= 1 s)\n",
	       Median(times), Percentile(times, 1.0), times.size(),
	       late ? "; not gone within the 20 s waited" : "");
}

} // namespace

int main(int argc, char** argv)
{
	if (!getenv("DISPLAY") || !getenv("PULSE_SERVER")) {
		fprintf(stderr, "needs DISPLAY and PULSE_SERVER (scripts/lib.sh start_services)\n");
		return 1;
	}
	gBuild = argc > 1 ? argv[1]
	                  : std::filesystem::read_symlink("/proc/self/exe")
	                            .parent_path()
	                            .parent_path()
	                            .string();
	gRoot = make_private_home("quibo-bench", gBuild);
	if (gRoot.empty())
		return 1;

	std::vector<std::string> figures(argv + std::min(argc, 2), argv + argc);
	auto wanted = [&](const char* name) {
		return figures.empty() || std::find(figures.begin(), figures.end(), name) != figures.end();
	};
	if (wanted("start"))
		BenchStartToReady();
	if (wanted("eject"))
		BenchEjectToPixels();
	if (wanted("next") || wanted("launch") || wanted("held") || wanted("play")) {
		SoundWatch watch;
		if (wanted("next"))
			BenchNextToSound(watch);
		if (wanted("launch"))
			BenchLaunchToSound(watch);
		if (wanted("held"))
			BenchHeldPlayer(watch);
		if (wanted("play"))
			BenchStartToSound(watch);
	}
	if (wanted("memory"))
		BenchMemory();
	if (wanted("roundtrip"))
		BenchCommandRoundTrip();
	if (wanted("quit"))
		BenchStalledQuit();
	std::filesystem::remove_all(gRoot);
	return 0;
}
