// Idle cost of the desktop media-player interface on its own: the service
// connected to a private session bus, with a stand-in player, and nobody
// calling. Prints the voluntary context switches (wake-ups) of each thread
// of this process over 10 s; the bus thread ("mpris bus") and the
// service's looper should show 0.
#include "MprisService.h"
#include "PlayerProtocol.h"
#include "PrivateBus.h"
#include "app/Message.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace
{

// Answers kRegister with B_OK and kGetStatus with kEmpty, so whoever waits for either reply gets
// one at once and sees a player with nothing loaded.
class IdlePlayer : public BLooper
{
public:
	IdlePlayer() : BLooper("IdlePlayer") {}
	void MessageReceived(BMessage* message) override
	{
		if (message->what == PlayerProtocol::kRegister)
			message->SendReply(uint32(B_OK));
		else if (message->what == PlayerProtocol::kGetStatus)
			message->SendReply(PlayerProtocol::kEmpty);
		else
			BLooper::MessageReceived(message);
	}
};

// Keys join thread id and name, as in "1234 mpris bus", so threads that share a name stay apart. A
// thread that ends before its status is read adds no entry.
std::map<std::string, long> ContextSwitches()
{
	std::map<std::string, long> result;
	DIR* tasks = opendir("/proc/self/task");
	while (tasks != nullptr) {
		dirent* task = readdir(tasks);
		if (task == nullptr)
			break;
		if (task->d_name[0] == '.')
			continue;
		std::string dir = std::string("/proc/self/task/") + task->d_name;
		std::string name;
		std::getline(std::ifstream(dir + "/comm"), name);
		std::ifstream status(dir + "/status");
		std::string line;
		while (std::getline(status, line)) {
			// Matching at position 0 leaves out the nonvoluntary line; 24 is the label's length,
			// and stol skips the blank after it.
			if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
				result[std::string(task->d_name) + " " + name] = std::stol(line.substr(24));
		}
	}
	if (tasks != nullptr)
		closedir(tasks);
	return result;
}

} // namespace

int main()
{
	// A writable array, because mkdtemp puts the real name in place of the X's.
	char folder[] = "/tmp/quibo-mpris-idle-XXXXXX";
	if (mkdtemp(folder) == nullptr)
		return 1;
	setenv("XDG_RUNTIME_DIR", folder, 1);
	setenv("QUIBO_MIXER", "software", 1);
	quibo::test::PrivateBus bus;
	if (!bus.IsRunning()) {
		printf("mpris idle bench skipped: dbus-daemon did not start\n");
		return 0;
	}
	setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);

	auto* player = new IdlePlayer();
	player->Run();
	MprisService::Setup setup;
	setup.player = BMessenger(player);
	setup.application = BMessenger(player);
	auto* service = new MprisService(setup);
	service->Run();
	if (service->WaitForBus(5000000) != B_OK) {
		printf("mpris idle bench failed: no bus name\n");
		return 1;
	}
	// Lets the wake-ups of starting and registering pass before the first count.
	std::this_thread::sleep_for(std::chrono::seconds(1));
	auto before = ContextSwitches();
	std::this_thread::sleep_for(std::chrono::seconds(10));
	auto after = ContextSwitches();
	printf("idle wake-ups over 10 s, service connected to a session bus:\n");
	// A thread at 120 before and 123 after prints 3; one started in between counts from 0. The
	// main thread is listed too, with the wake-up from its own sleep.
	for (const auto& [thread, count] : after)
		printf("  %-28s %ld\n", thread.c_str(),
		       count - (before.count(thread) ? before[thread] : 0));

	// Quit needs the looper locked and also deletes it, so no delete follows. The service goes
	// first, while the player it points to still runs.
	if (service->Lock())
		service->Quit();
	if (player->Lock())
		player->Quit();
	std::string command = std::string("rm -rf ") + folder;
	return system(command.c_str()) == 0 ? 0 : 1;
}
