// A frozen player must never hold up the input server's event thread.
//
// Starts the stand-in of the player through a first key press, stops it
// with SIGSTOP, then times 1,000 mapped key presses through the real
// QuiboFilter (whose slave sends to the stopped program). After SIGCONT it
// counts which commands reached the program and whether they came in the
// order of the presses. Prints the figures.
#include "ChildProcess.h"
#include "QuiboFilter.h"
#include "app/AppDefs.h"
#include "app/Message.h"
#include "input/InputDefs.h"
#include "kernel/OS.h"

#include <cstdio>
#include <signal.h>
#include <string>
#include <vector>

using keys_test::PrivateSession;
using keys_test::WaitFor;

namespace
{

constexpr int kPresses = 1000;

struct Press {
	int32 key;
	const char* command;
};

const Press kCycle[] = {
        {B_MEDIA_NEXT_KEY, "next"},      {B_MEDIA_PREVIOUS_KEY, "prev"},
        {B_MEDIA_VOLUME_UP_KEY, "volu"}, {B_MEDIA_VOLUME_DOWN_KEY, "vold"},
        {B_MEDIA_MUTE_KEY, "mute"},
};

BMessage KeyDown(int32 key)
{
	BMessage message(B_KEY_DOWN);
	message.AddInt32("key", key);
	message.AddInt32("modifiers", 0);
	return message;
}

// How many received commands follow the sent ones in order (a greedy
// subsequence match), and whether they are exactly a prefix.
void CompareOrder(const std::vector<std::string>& sent, const std::vector<std::string>& got,
                  size_t* inOrder, bool* prefix)
{
	size_t s = 0;
	*inOrder = 0;
	*prefix = got.size() <= sent.size();
	for (size_t g = 0; g < got.size(); g++) {
		if (*prefix && got[g] != sent[g])
			*prefix = false;
		while (s < sent.size() && sent[s] != got[g])
			s++;
		if (s == sent.size())
			break;
		(*inOrder)++;
		s++;
	}
}

} // namespace

int main()
{
	PrivateSession session;
	session.RegisterPlayer();
	QuiboFilter filter;

	// The first press launches the stand-in.
	BMessage first = KeyDown(B_MEDIA_PLAY_KEY);
	filter.Filter(&first, nullptr);
	if (!WaitFor([&] { return session.Commands().size() == 2; })) {
		fprintf(stderr, "frozen-player bench: the stand-in did not start\n");
		return 1;
	}
	pid_t player = -1;
	for (const std::string& line : session.Record())
		if (line.rfind("pid ", 0) == 0)
			player = pid_t(atoi(line.c_str() + 4));
	kill(player, SIGSTOP);

	std::vector<std::string> sent;
	std::vector<BMessage> presses;
	for (int i = 0; i < kPresses; i++) {
		presses.push_back(KeyDown(kCycle[i % 5].key));
		sent.push_back(kCycle[i % 5].command);
	}
	int swallowed = 0;
	bigtime_t slowest = 0;
	const bigtime_t start = system_time();
	for (BMessage& press : presses) {
		const bigtime_t before = system_time();
		swallowed += filter.Filter(&press, nullptr) == B_SKIP_MESSAGE;
		slowest = std::max(slowest, system_time() - before);
	}
	const bigtime_t total = system_time() - start;

	// Let the slave run into the stopped program for a moment, then wake it.
	snooze(200000);
	kill(player, SIGCONT);
	size_t count = 0;
	bigtime_t stableSince = system_time();
	while (system_time() - stableSince < 1000000) {
		const size_t now = session.Commands().size();
		if (now != count) {
			count = now;
			stableSince = system_time();
		}
		snooze(20000);
	}
	std::vector<std::string> got = session.Commands();
	got.erase(got.begin(), got.begin() + 2); // the launch: "lado play", "play"
	size_t inOrder;
	bool prefix;
	CompareOrder(sent, got, &inOrder, &prefix);

	printf("frozen player: %d key presses through the filter in %.3f ms in all "
	       "(%.2f us each, slowest %.1f us; target <= 10 ms in all), %d swallowed\n",
	       kPresses, total / 1000.0, double(total) / kPresses, double(slowest), swallowed);
	size_t leading = 0;
	while (leading < got.size() && got[leading] == sent[leading])
		leading++;
	printf("frozen player: after SIGCONT %zu of %d commands reached the program, %zu of them "
	       "in press order; the first %zu presses all arrived%s\n",
	       got.size(), kPresses, inOrder, leading,
	       prefix ? "" : ", later ones where the slave had room again");
	return total <= 10000 && inOrder == got.size() ? 0 : 1;
}
