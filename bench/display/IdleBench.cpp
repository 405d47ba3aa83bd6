// An idle program makes no wake-ups: the three on-screen windows (with a
// stand-in player and whichever mixer backend works), every window hidden
// and nothing playing; over 10 seconds the voluntary context switches of
// every thread of the process are counted from /proc. Prints each thread
// that woke and the total (target: 0). With DISPLAY set the X11 display
// thread is measured too. QUIBO_IDLE_SECONDS shortens the measure.

#include "MessageWindow.h"
#include "PlayStatusWindow.h"
#include "PlayerProtocol.h"
#include "VolumeWindow.h"
#include "app/Looper.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "kernel/OS.h"
#include "media/MediaRoster.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace
{

// Answers the play status window's registration as the player does.
class StandInPlayer : public BLooper
{
public:
	StandInPlayer() : BLooper("Player") {}
	void MessageReceived(BMessage* message) override
	{
		if (message->what != PlayerProtocol::kRegister) {
			BLooper::MessageReceived(message);
			return;
		}
		BMessenger watcher;
		message->FindMessenger(PlayerProtocol::kMessengerField, &watcher);
		BMessage report(PlayerProtocol::kStatusReport);
		report.AddInt32(PlayerProtocol::kStatusField, int32(PlayerProtocol::kEmpty));
		report.AddBool(PlayerProtocol::kEndedField, false);
		watcher.SendMessage(&report);
		message->SendReply(uint32(0));
	}
};

struct ThreadCount {
	std::string name;
	long switches;
};

std::map<std::string, ThreadCount> CountSwitches()
{
	std::map<std::string, ThreadCount> counts;
	DIR* tasks = opendir("/proc/self/task");
	while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
		if (entry->d_name[0] == '.')
			continue;
		std::string base = std::string("/proc/self/task/") + entry->d_name;
		ThreadCount count{"", 0};
		std::ifstream comm(base + "/comm");
		std::getline(comm, count.name);
		std::ifstream status(base + "/status");
		std::string line;
		while (std::getline(status, line)) {
			if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
				count.switches = std::stol(line.substr(line.find(':') + 1));
		}
		counts[entry->d_name] = count;
	}
	if (tasks)
		closedir(tasks);
	return counts;
}

} // namespace

int main()
{
	int seconds = 10;
	if (const char* value = getenv("QUIBO_IDLE_SECONDS"))
		seconds = std::max(1, atoi(value));
	StandInPlayer* player = new StandInPlayer();
	player->Run();
	MessageWindow* message = new MessageWindow();
	VolumeWindow* volume = new VolumeWindow();
	PlayStatusWindow* status = new PlayStatusWindow(player);
	// Each shows and hides once, as after a command, then all stay hidden.
	TimedWindow::SetHideTime(100000);
	message->ShowText("eject");
	volume->PostMessage(FourCC("show"));
	status->PostMessage(FourCC("show"));
	snooze(1000000);

	std::map<std::string, ThreadCount> before = CountSwitches();
	snooze(bigtime_t(seconds) * 1000000);
	std::map<std::string, ThreadCount> after = CountSwitches();

	long total = 0;
	printf("Idle for %d s with %s display, mixer \"%s\", %zu threads:\n", seconds,
	       getenv("DISPLAY") ? "an X" : "no", BMediaRoster::Roster()->MixerBackendName(),
	       after.size());
	// The main thread only measures: its own sleep and reads are not the
	// program's.
	std::string self = std::to_string(getpid());
	for (auto& [tid, count] : after) {
		if (tid == self)
			continue;
		auto it = before.find(tid);
		long woke = count.switches - (it == before.end() ? 0 : it->second.switches);
		total += woke;
		if (woke != 0)
			printf("  %-16s (tid %s): %ld wake-ups\n", count.name.c_str(), tid.c_str(), woke);
	}
	printf("  voluntary context switches of the other threads: %ld (target: 0)\n", total);

	for (TimedWindow* window :
	     {static_cast<TimedWindow*>(message), static_cast<TimedWindow*>(volume),
	      static_cast<TimedWindow*>(status)}) {
		window->Lock();
		window->Quit();
	}
	player->Lock();
	player->Quit();
	return 0;
}
