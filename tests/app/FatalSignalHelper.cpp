// quibo_app_fatal_signal_helper TEXT: blocks the end signals and takes them
// on a thread of its own, as the player's main does (that thread stands for
// the normal end: it exits 0), then fails with TEXT. The alert goes to the
// X server of DISPLAY and waits there for its button.
#include "FatalError.h"

#include <csignal>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
	if (argc != 2)
		return 2;
	sigset_t signals = BlockEndSignals();
	std::thread([signals] {
		int signal;
		if (sigwait(&signals, &signal) == 0) {
			EndIfFatalErrorShown();
			_Exit(0);
		}
	}).detach();
	FatalError(argv[1]);
}
