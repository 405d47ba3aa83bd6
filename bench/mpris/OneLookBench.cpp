// Figures of one look at each file, in the real program with the desktop
// interface on (a session bus of its own) and the windows on:
//  1. the opens of the playing file's path from start to quit, across its
//     Metadata, a pause and a seek (counted by strace);
//  2. from the interface's Next to its Metadata signal, tagged files;
//  3. on storage whose every read waits (the stalling FUSE mirror, "delay"):
//     when the play status window shows the file's title and the interface
//     says "Playing", against the first sound at the sink.
// The programs measured are those of each build folder given, one after the
// other in the same run (before and after), else of $QUIBO_BUILD_DIR:
//   mpris_one_look_bench [BUILD_DIR...]
// Needs the desktop of the tests (Xvfb, PulseAudio with its null sink), as
// scripts/lib.sh's start_services gives it. Prints the figures; asserts
// nothing.
#include "Desktop.h"
#include "PrivateBus.h"
#include "StallFs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

using namespace quibo::e2e;
using quibo::test::BusClient;
using quibo::test::PrivateBus;
using quibo::test::TempFolder;
using Clock = std::chrono::steady_clock;

namespace
{

const char* const kName = "org.mpris.MediaPlayer2.QuiboKeyboardPlayer";
const char* const kPlayer = "org.mpris.MediaPlayer2.Player";
const int kRounds = 10;
// Each read of the slow storage waits this long (a read of the demuxer is
// at most 64 KB: at most 64 KB/s, and slower for the small ones).
const bigtime_t kReadDelay = 1000000;

double MsSince(Clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void MakeTagged(const std::string& path, int number, double seconds)
{
	Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=" +
	      std::to_string(400 + 50 * number) + ":duration=" + std::to_string(seconds) +
	      " -metadata title='Song " + std::to_string(number) +
	      "' -metadata artist=Band -metadata album=Album -metadata track=" +
	      std::to_string(number) + " -c:a libmp3lame '" + path + "'");
}

bool StatusIs(BusClient& client, const std::string& status, int ms)
{
	return client.WaitFor([&] { return client.GetString(kPlayer, "PlaybackStatus") == status; },
	                      std::chrono::milliseconds(ms));
}

// Waits for the program to take its name; false when it does not.
bool WaitForName(BusClient& client)
{
	return client.WaitFor([&] { return client.NameHasOwner(kName); },
	                      std::chrono::milliseconds(20000));
}

void Opens(const TempFolder& folder, BusClient& client)
{
	int status = -1;
	Shell("strace -k -o /dev/null true", &status);
	if (status != 0) {
		printf("opens of the playing file: skipped (strace cannot trace here, or shows no "
		       "stacks)\n");
		return;
	}
	const std::string song = folder / "music/opens.mp3";
	MakeTagged(song, 1, 30);
	const std::string trace = folder / "opens.txt";
	Process player({"/usr/bin/strace", "-f", "-qq", "-k", "-e", "trace=open,openat,openat2,creat",
	                "-o", trace, BuildPath("bin/QuiboKeyboardPlayer"), song},
	               folder / "opens.log");
	if (!WaitForName(client) || !StatusIs(client, "Playing", 20000)) {
		printf("opens of the playing file: the player did not start playing\n");
		return;
	}
	sd_bus_message_unref(client.GetProperty(kPlayer, "Metadata", "a{sv}"));
	client.Call(kPlayer, "Pause");
	StatusIs(client, "Paused", 5000);
	sd_bus_message_unref(client.GetProperty(kPlayer, "Metadata", "a{sv}"));
	client.Call(kPlayer, "Play");
	StatusIs(client, "Playing", 5000);
	const int seeked = client.Signals("Seeked");
	client.Call(kPlayer, "Seek", "x", int64_t(5000000));
	client.WaitFor([&] { return client.Signals("Seeked") > seeked; });
	client.GetInt64(kPlayer, "Position");
	client.Call("org.mpris.MediaPlayer2", "Quit");
	player.Wait(20000);
	PathOpens opens = CountOpens(quibo::test::ReadFile(trace), song);
	printf("opens of the playing file's path, start to quit, across Metadata, a pause and a seek: "
	       "%d   (target 1)\n  of them the media kit's audio test (the navigation's looks): %d\n",
	       opens.opens, opens.looks);
}

void NextToMetadata(const TempFolder& folder, BusClient& client)
{
	std::vector<std::string> argv = {BuildPath("bin/QuiboKeyboardPlayer")};
	for (int i = 0; i <= kRounds; i++) {
		argv.push_back(folder / ("music/next" + std::to_string(10 + i) + ".mp3"));
		MakeTagged(argv.back(), i, 20);
	}
	Process player(argv, folder / "next.log");
	if (!WaitForName(client) || !StatusIs(client, "Playing", 20000)) {
		printf("Next -> Metadata: the player did not start playing\n");
		return;
	}
	std::vector<double> times;
	for (int i = 0; i < kRounds; i++) {
		// What the last step still announces comes in here.
		client.WaitFor([] { return false; }, std::chrono::milliseconds(400));
		const int metadata = client.Signals("Metadata");
		const Clock::time_point start = Clock::now();
		client.Call(kPlayer, "Next");
		if (client.WaitFor([&] { return client.Signals("Metadata") > metadata; },
		                   std::chrono::milliseconds(5000)))
			times.push_back(MsSince(start));
	}
	std::sort(times.begin(), times.end());
	printf("MPRIS Next -> Metadata signal (%zu of %d, ms): median %.1f, max %.1f   (target <= "
	       "20)\n",
	       times.size(), kRounds, times.empty() ? -1 : times[times.size() / 2],
	       times.empty() ? -1 : times.back());
	client.Call("org.mpris.MediaPlayer2", "Quit");
	player.Wait(10000);
}

void SlowStorage(const TempFolder& folder, BusClient& client)
{
	std::string why;
	if (!quibo::testing::StallFs::Available(&why)) {
		printf("slow storage: skipped (%s)\n", why.c_str());
		return;
	}
	const std::string source = folder / "slow";
	quibo::test::MakeFolder(source);
	MakeTagged(source + "/song.mp3", 7, 60);
	quibo::testing::StallFs mount(source);
	if (!mount.Mounted()) {
		printf("slow storage: skipped (%s)\n", mount.Error().c_str());
		return;
	}
	mount.Delay(kReadDelay);
	Recorder recorder(folder / "slow.raw");
	const Clock::time_point start = Clock::now();
	Process player({BuildPath("bin/QuiboKeyboardPlayer"), mount.Path("song.mp3")},
	               folder / "slow.log");
	double sound = -1, title = -1, playing = -1;
	while (MsSince(start) < 280000 && (sound < 0 || title < 0 || playing < 0)) {
		client.WaitFor([] { return false; }, std::chrono::milliseconds(2));
		if (playing < 0 && client.NameHasOwner(kName)) {
			const std::vector<std::string>& values = client.StatusValues();
			if (std::find(values.begin(), values.end(), "Playing") != values.end() ||
			    client.GetString(kPlayer, "PlaybackStatus") == "Playing")
				playing = MsSince(start);
		}
		if (sound < 0 && recorder.Level(20) > 1000)
			sound = MsSince(start);
		if (title < 0 && StatusTitle() == "Band - Song 7")
			title = MsSince(start);
	}
	mount.Release();
	printf("slow storage, each read waiting %lld ms: from the start (ms)\n",
	       (long long)(kReadDelay / 1000));
	printf("  first sound at the sink       %9.0f\n", sound);
	printf("  window shows the title        %9.0f   (%+.0f after the sound; target <= 50)\n", title,
	       title - sound);
	printf("  MPRIS says Playing            %9.0f   (%+.0f after the sound; target <= 50)\n",
	       playing, playing - sound);
	client.Call("org.mpris.MediaPlayer2", "Quit");
	player.Wait(10000);
}

int Measure()
{
	TempFolder folder;
	IsolateDesktop(folder);
	Shell("pactl set-sink-mute " + Sink() + " 0; pactl set-sink-volume " + Sink() + " 100%");
	quibo::test::MakeFolder(folder / "music");
	// A bus per figure: each program starts with a client that has seen
	// nothing of the one before.
	for (auto figure : {Opens, NextToMetadata, SlowStorage}) {
		PrivateBus bus;
		if (!bus.IsRunning()) {
			printf("one look bench: dbus-daemon did not start\n");
			return 1;
		}
		setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
		BusClient client(bus.Address());
		figure(folder, client);
	}
	return 0;
}

} // namespace

int main(int argc, char** argv)
{
	std::string why;
	if (!DesktopAvailable(&why)) {
		printf("one look bench skipped: %s\n", why.c_str());
		return 0;
	}
	if (argc < 2)
		return Measure();
	for (int i = 1; i < argc; i++) {
		const std::string build = std::filesystem::absolute(argv[i]).lexically_normal().string();
		printf("== %s\n", build.c_str());
		fflush(stdout);
		setenv("QUIBO_BUILD_DIR", build.c_str(), 1);
		if (Measure() != 0)
			return 1;
	}
	return 0;
}
