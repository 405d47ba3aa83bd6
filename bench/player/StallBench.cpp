// Playback from storage that stalls: the player program plays a 5-minute
// MP3 from the stalling FUSE mirror (quibo-stall-fs) under the X server,
// sound server and session bus that bench/player/stall.sh starts, and the
// mirror's reads are held for 10 s and for 20 s in the middle of it (and,
// once, each read waits 3 s for 6 s). Prints the longest silence recorded at
// the sink's monitor, and how long the program takes to answer 'vold', a
// pause, a resume and the desktop interface's status and position queries
// while the storage is stalled; for the pause and the resume, also until the
// play status window shows it.
//   bench_player_stall PLAYER_BUILD_DIR
// The player comes from PLAYER_BUILD_DIR (the tree to measure); the mirror
// and this program from the build they were made in.
#include "PlayerProgram.h"
#include "PrivateHome.h"
#include "QuiboCommands.h"
#include "Silence.h"
#include "StallFs.h"
#include "SyntheticExtractor.h"
#include "app/Message.h"
#include "app/Messenger.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using quibo::testing::MonitorRecorder;
using quibo::testing::StallFs;
using namespace QuiboCommands;

constexpr int kMinutes = 5;
// Played before each stall, so that a read-ahead has had its time.
constexpr auto kPlayBeforeStall = std::chrono::seconds(20);
// Into a stall before a command is sent: the player has met it by then.
constexpr auto kIntoStall = std::chrono::milliseconds(1500);
// After a stall, before the next one: the storage is fast again.
constexpr auto kAfterStall = std::chrono::seconds(3);
constexpr bigtime_t kAnswerTimeout = 60000000;
constexpr int kSampleRate = 48000;

const char* const kMprisName = "org.mpris.MediaPlayer2.QuiboKeyboardPlayer";

std::string gRoot, gPlayerBuild;

double ms_since(Clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

pid_t start_player(const std::string& file)
{
	return ::start_player(gPlayerBuild, gRoot + "/player.log", file);
}

// A command to the application, until it has been handled; in ms, or -1.
double answer_time(uint32 code)
{
	Clock::time_point start = Clock::now();
	BMessage command(code), reply;
	if (BMessenger(kPlayerSignature)
	            .SendMessage(&command, &reply, kAnswerTimeout, kAnswerTimeout) != B_OK)
		return -1;
	return ms_since(start);
}

// A property of the desktop interface's player object; in ms, or -1.
double mpris_time(const char* property, const char* type)
{
	sd_bus* bus = nullptr;
	if (sd_bus_open_user(&bus) < 0)
		return -1;
	Clock::time_point start = Clock::now();
	sd_bus_error error = SD_BUS_ERROR_NULL;
	sd_bus_message* reply = nullptr;
	int r = sd_bus_get_property(bus, kMprisName, "/org/mpris/MediaPlayer2",
	                            "org.mpris.MediaPlayer2.Player", property, &error, &reply, type);
	double took = ms_since(start);
	sd_bus_error_free(&error);
	sd_bus_message_unref(reply);
	sd_bus_flush_close_unref(bus);
	return r < 0 ? -1 : took;
}

// The longest silence between the first and the last sound, in ms: runs of
// samples under 1 % of the loudest; one at a time is the tone crossing zero.
double longest_silence_ms(const std::vector<float>& samples)
{
	float peak = 0;
	for (float sample : samples)
		peak = std::max(peak, std::fabs(sample));
	if (peak <= 0)
		return -1;
	size_t longest = longest_silence(samples.data(), samples.size(), peak * 0.01f);
	return longest <= 1 ? 0 : 1000.0 * double(longest) / kSampleRate;
}

// Plays the file from the mirror, stalls it once for the given time (every
// read held until it ends, or with perRead, each read waiting that long),
// and returns the longest silence heard.
double silence_during_stall(StallFs& fs, const std::string& file, int seconds, int perRead = 0)
{
	MonitorRecorder recorder(gRoot + "/monitor.raw");
	if (!recorder.WaitUntilRecording())
		return -1;
	pid_t player = start_player(fs.Path(file));
	std::this_thread::sleep_for(kPlayBeforeStall);
	if (perRead > 0)
		fs.Delay(bigtime_t(perRead) * 1000000, bigtime_t(seconds) * 1000000);
	else
		fs.Block(bigtime_t(seconds) * 1000000);
	std::this_thread::sleep_for(std::chrono::seconds(seconds + perRead) + kAfterStall);
	double silence = longest_silence_ms(recorder.Left());
	quit_player(player);
	return silence;
}

// The play status window's mode as the screen shows it: its mark is pure
// red while paused and pure green while playing (display/PlayModeView.cpp).
class StatusOnScreen
{
public:
	enum Mode { kNone, kPlaying, kPaused };

	StatusOnScreen() : fDisplay(XOpenDisplay(nullptr)) {}
	~StatusOnScreen()
	{
		if (fDisplay)
			XCloseDisplay(fDisplay);
	}
	StatusOnScreen(const StatusOnScreen&) = delete;
	StatusOnScreen& operator=(const StatusOnScreen&) = delete;

	Mode Shown() const
	{
		if (!fDisplay)
			return kNone;
		int screen = DefaultScreen(fDisplay);
		int width = DisplayWidth(fDisplay, screen), height = DisplayHeight(fDisplay, screen);
		const int rows = 120;
		XImage* image = XGetImage(fDisplay, DefaultRootWindow(fDisplay), 0, height - rows,
		                          unsigned(width), rows, AllPlanes, ZPixmap);
		if (!image)
			return kNone;
		int red = 0, green = 0;
		for (int y = 0; y < rows; y++) {
			for (int x = 0; x < width; x++) {
				unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
				red += pixel == 0xff0000;
				green += pixel == 0x00ff00;
			}
		}
		XDestroyImage(image);
		return red > 0 ? kPaused : green > 0 ? kPlaying : kNone;
	}

	// From start until the screen shows mode; in ms, or -1 after timeout.
	double Until(Mode mode, Clock::time_point start, std::chrono::seconds timeout) const
	{
		while (Shown() != mode) {
			if (Clock::now() - start > timeout)
				return -1;
			usleep(1000);
		}
		return ms_since(start);
	}

private:
	Display* fDisplay;
};

struct Answers {
	double vold = -1, status = -1, position = -1;
	double pause = -1, pauseShown = -1, resume = -1, resumeShown = -1, afterResume = -1;
	// The same pause and resume with the storage fast, for reference.
	double fastPauseShown = -1, fastResumeShown = -1;
};

// Each answer in a stall of its own: the first one the player waits on
// would otherwise take the whole stall, and the others land after it.
template <typename Measure>
void during_stall(StallFs& fs, int seconds, Measure measure)
{
	fs.Block(bigtime_t(seconds) * 1000000);
	Clock::time_point start = Clock::now();
	std::this_thread::sleep_for(kIntoStall);
	measure();
	std::this_thread::sleep_until(start + std::chrono::seconds(seconds) + kAfterStall);
}

// 'play' toggles: the time the application takes to handle it, and the
// time until the play status window shows the mode it went to.
void toggle(const StatusOnScreen& screen, StatusOnScreen::Mode to, double* handled, double* shown)
{
	Clock::time_point start = Clock::now();
	*handled = answer_time(kPlay);
	*shown = screen.Until(to, start, std::chrono::seconds(30));
}

Answers answers_during_stalls(StallFs& fs, const std::string& file, int seconds)
{
	Answers a;
	StatusOnScreen screen;
	pid_t player = start_player(fs.Path(file));
	std::this_thread::sleep_for(kPlayBeforeStall);
	double handled;
	toggle(screen, StatusOnScreen::kPaused, &handled, &a.fastPauseShown);
	std::this_thread::sleep_for(kAfterStall);
	toggle(screen, StatusOnScreen::kPlaying, &handled, &a.fastResumeShown);
	std::this_thread::sleep_for(kAfterStall);
	during_stall(fs, seconds, [&] { a.vold = answer_time(kVolumeDown); });
	answer_time(kVolumeUp);
	during_stall(fs, seconds, [&] { a.status = mpris_time("PlaybackStatus", "s"); });
	during_stall(fs, seconds, [&] { a.position = mpris_time("Position", "x"); });
	during_stall(fs, seconds,
	             [&] { toggle(screen, StatusOnScreen::kPaused, &a.pause, &a.pauseShown); });
	// Paused, the stall starts: the resume, and the next 'play' after it,
	// which asks the player whether it plays.
	during_stall(fs, seconds, [&] {
		toggle(screen, StatusOnScreen::kPlaying, &a.resume, &a.resumeShown);
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
		a.afterResume = answer_time(kPlay);
	});
	quit_player(player);
	return a;
}

void make_mp3(const std::string& path)
{
	std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
	                      "'sine=frequency=1000:sample_rate=44100:duration=" +
	                      std::to_string(kMinutes * 60) + "' -ac 2 -c:a libmp3lame -b:a 192k '" +
	                      path + "'";
	if (system(command.c_str()) != 0)
		fprintf(stderr, "ffmpeg failed: %s\n", path.c_str());
}

void print_ms(const char* label, double value)
{
	if (value < 0)
		printf("  %-44s no answer\n", label);
	else
		printf("  %-44s %9.1f ms\n", label, value);
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: %s PLAYER_BUILD_DIR\n", argv[0]);
		return 2;
	}
	if (!getenv("DISPLAY") || !getenv("PULSE_SERVER") || !getenv("DBUS_SESSION_BUS_ADDRESS")) {
		fprintf(stderr, "needs DISPLAY, PULSE_SERVER and a session bus "
		                "(bench/player/stall.sh starts them)\n");
		return 1;
	}
	std::string why;
	if (!StallFs::Available(&why)) {
		fprintf(stderr, "no FUSE mount possible: %s\n", why.c_str());
		return 1;
	}
	gPlayerBuild = argv[1];
	gRoot = make_private_home("quibo-stall-bench", gPlayerBuild);
	if (gRoot.empty())
		return 1;

	make_mp3(gRoot + "/music/tone.mp3");
	StallFs fs(gRoot + "/music");
	if (!fs.Mounted()) {
		fprintf(stderr, "cannot mount the mirror: %s\n", fs.Error().c_str());
		return 1;
	}
	printf("player of %s, a %d-minute 192 kb/s MP3 read through the stalling mirror\n",
	       gPlayerBuild.c_str(), kMinutes);
	for (int seconds : {10, 20}) {
		double silence = silence_during_stall(fs, "tone.mp3", seconds);
		printf("  longest silence at the monitor, storage stalled %2d s:  %9.1f ms  "
		       "(target <= 5 ms)\n",
		       seconds, silence);
	}
	printf("  longest silence at the monitor, each read waiting 3 s for 6 s:  %9.1f ms  "
	       "(target <= 5 ms)\n",
	       silence_during_stall(fs, "tone.mp3", 6, 3));
	Answers answers = answers_during_stalls(fs, "tone.mp3", 10);
	printf("  answered during a 10 s stall (target <= 50 ms):\n");
	print_ms("'vold'", answers.vold);
	print_ms("'play' while playing (pause), handled", answers.pause);
	print_ms("  and shown paused", answers.pauseShown);
	print_ms("'play' while paused (resume), handled", answers.resume);
	print_ms("  and shown playing", answers.resumeShown);
	print_ms("'play' 300 ms after that resume, handled", answers.afterResume);
	print_ms("desktop interface PlaybackStatus", answers.status);
	print_ms("desktop interface Position", answers.position);
	printf("  with the storage fast, for reference:\n");
	print_ms("'play' while playing, shown paused", answers.fastPauseShown);
	print_ms("'play' while paused, shown playing", answers.fastResumeShown);
	int64 reads = fs.Reads();
	fs.Unmount();
	system(("rm -rf '" + gRoot + "'").c_str());
	printf("  (%lld reads of the mirror)\n", static_cast<long long>(reads));
	return 0;
}
