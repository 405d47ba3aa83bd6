// Figures of the desktop media-player interface in the real program:
//  1. from `playerctl next` to the next file's first sound at the sink,
//     against the same through `quibo-send next` (the key filter's road);
//  2. what a panel sees of a change of file: from `quibo-send next` to the
//     Metadata signal, and the PlaybackStatus signals per change of file
//     (the status stays Playing: every one is a flicker);
//  3. wake-ups of the program's threads while idle with the bus connected
//     (voluntary context switches over 10 s), per thread.
// Needs the desktop of the tests (Xvfb, PulseAudio with its null sink);
// starts a session bus of its own. Prints the figures; asserts nothing.
#include "Desktop.h"
#include "PrivateBus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

using namespace quibo::e2e;
using quibo::test::BusClient;
using quibo::test::PrivateBus;
using quibo::test::TempFolder;

namespace
{

const char* const kName = "org.mpris.MediaPlayer2.QuiboKeyboardPlayer";
const int kRounds = 10;    // per road
const double kRate = 48.0; // recorded samples per millisecond

bool Eventually(const std::function<bool()>& condition, int milliseconds)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
	while (!condition()) {
		if (std::chrono::steady_clock::now() > until)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return true;
}

void MakeSilence(const std::string& path, double seconds)
{
	Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i anullsrc=r=44100:cl=stereo -t " +
	      std::to_string(seconds) + " " + path);
}

double Median(std::vector<double> values)
{
	if (values.empty())
		return -1;
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

// Milliseconds from the command to the first loud sample after it.
double TimeToSound(Recorder& recorder, const std::string& command)
{
	int64_t start = recorder.Samples();
	Shell(command);
	int64_t first = -1;
	Eventually([&] { return (first = recorder.FirstSoundAfter(start, 1000)) >= 0; }, 3000);
	return first < 0 ? -1 : double(first - start) / kRate;
}

// Voluntary context switches of each thread of a process, by thread id.
std::map<std::string, long> ContextSwitches(pid_t pid)
{
	std::map<std::string, long> result;
	std::string base = "/proc/" + std::to_string(pid) + "/task";
	DIR* tasks = opendir(base.c_str());
	if (tasks == nullptr)
		return result;
	while (dirent* task = readdir(tasks)) {
		if (task->d_name[0] == '.')
			continue;
		std::string dir = base + "/" + task->d_name;
		std::string name;
		std::ifstream comm(dir + "/comm");
		std::getline(comm, name);
		std::ifstream status(dir + "/status");
		std::string line;
		while (std::getline(status, line)) {
			if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
				result[std::string(task->d_name) + " " + name] = std::stol(line.substr(24));
		}
	}
	closedir(tasks);
	return result;
}

} // namespace

int main()
{
	std::string why;
	if (!DesktopAvailable(&why)) {
		printf("mpris bench skipped: %s\n", why.c_str());
		return 0;
	}
	TempFolder folder;
	IsolateDesktop(folder);
	Shell("pactl set-sink-mute " + Sink() + " 0; pactl set-sink-volume " + Sink() + " 100%");
	PrivateBus bus;
	if (!bus.IsRunning()) {
		printf("mpris bench skipped: dbus-daemon did not start\n");
		return 0;
	}
	setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
	BusClient client(bus.Address());

	// Silence and tone by turns: each measured step goes from a silent
	// file to a loud one, so its first loud sample is the new file's.
	quibo::test::MakeFolder(folder / "music");
	std::string silence = folder / "music/silence.wav";
	std::string tone = folder / "music/tone.wav";
	MakeSilence(silence, 10);
	MakeTone(tone, 500, 10);
	std::vector<std::string> argv = {BuildPath("bin/QuiboKeyboardPlayer")};
	for (int i = 0; i < 3 * kRounds + 1; i++) { // and kRounds for the panel
		std::string link = folder / ("music/" + std::to_string(100 + 2 * i) + ".wav");
		std::string loud = folder / ("music/" + std::to_string(101 + 2 * i) + ".wav");
		std::filesystem::copy_file(silence, link);
		std::filesystem::copy_file(tone, loud);
		argv.push_back(link);
		argv.push_back(loud);
	}
	Recorder recorder(folder / "sink.raw");
	Process player(argv, folder / "player.log");
	if (!Eventually([&] { return client.NameHasOwner(kName); }, 10000)) {
		printf("mpris bench failed: the player did not take its bus name\n");
		return 1;
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));

	std::vector<double> viaBus, viaSend;
	const std::string playerctl = "playerctl -p QuiboKeyboardPlayer next";
	const std::string send = BuildPath("bin/quibo-send") + " next";
	for (int i = 0; i < 2 * kRounds; i++) {
		bool bus = i % 2 == 0;
		double ms = TimeToSound(recorder, bus ? playerctl : send);
		(bus ? viaBus : viaSend).push_back(ms);
		Shell(send); // on to the next silent file
		recorder.WaitForSilence(3000);
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
	}
	printf("next -> first sound of the new file at the sink (median of %d, ms):\n", kRounds);
	printf("  playerctl next   %7.1f\n", Median(viaBus));
	printf("  quibo-send next  %7.1f\n", Median(viaSend));
	printf("  difference       %7.1f   (target <= 20)\n", Median(viaBus) - Median(viaSend));
	printf("  all playerctl:  ");
	for (double v : viaBus)
		printf(" %.1f", v);
	printf("\n  all quibo-send: ");
	for (double v : viaSend)
		printf(" %.1f", v);
	printf("\n");

	// Changes of file while playing, as a panel sees them.
	std::vector<double> toSignal;
	// The signals of the steps above are still in the client's queue.
	client.WaitFor([] { return false; }, std::chrono::milliseconds(300));
	const int statusBefore = client.Signals("PlaybackStatus");
	for (int i = 0; i < kRounds; i++) {
		const int metadata = client.Signals("Metadata");
		auto start = std::chrono::steady_clock::now();
		Shell(send);
		if (client.WaitFor([&] { return client.Signals("Metadata") > metadata; },
		                   std::chrono::milliseconds(3000)))
			toSignal.push_back(std::chrono::duration<double, std::milli>(
			                           std::chrono::steady_clock::now() - start)
			                           .count());
		// Late reports of the change come in here.
		client.WaitFor([] { return false; }, std::chrono::milliseconds(300));
	}
	printf("change of file while playing (%d x quibo-send next):\n", kRounds);
	printf("  to the Metadata signal, median ms   %7.1f\n", Median(toSignal));
	printf("  PlaybackStatus signals per change   %7.2f   (target 0)\n",
	       double(client.Signals("PlaybackStatus") - statusBefore) / kRounds);

	// Idle: nothing plays, the bus is connected, nobody calls.
	// After the on-screen display of the stop has hidden itself (5 s).
	Shell(BuildPath("bin/quibo-send") + " stop");
	std::this_thread::sleep_for(std::chrono::seconds(6));
	auto before = ContextSwitches(player.Id());
	std::this_thread::sleep_for(std::chrono::seconds(10));
	auto after = ContextSwitches(player.Id());
	printf("idle wake-ups over 10 s with the bus connected (voluntary context switches):\n");
	for (const auto& [thread, count] : after) {
		long was = before.count(thread) ? before[thread] : 0;
		printf("  %-28s %ld\n", thread.c_str(), count - was);
	}
	return 0;
}
