#include "FatalError.h"

#include "interface/Alert.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace
{

constexpr int kFatalExitStatus = -1;

std::atomic<bool> sFatalErrorShown{false};

// _exit, not exit: the loopers and windows still run, and static
// destructors would pull their shared state from under them. Nothing is
// destroyed and the settings file keeps what the last normal end wrote.
[[noreturn]] void EndAfterFatalError()
{
	fflush(nullptr);
	_exit(kFatalExitStatus);
}

// The end signals are blocked in every thread and taken by sigwait; while
// the alert waits for its button, one more thread takes them, so that the
// end of the session still ends the program.
void EndOnSignalsWhileShown()
{
	sigset_t signals = BlockEndSignals();
	try {
		std::thread([signals] {
			int signal;
			if (sigwait(&signals, &signal) == 0)
				EndAfterFatalError();
		}).detach();
	} catch (...) {
		// Without the thread the alert still ends by its button.
	}
}

} // namespace

bool FatalErrorShown()
{
	return sFatalErrorShown.load();
}

void FatalError(const char* text)
{
	if (!sFatalErrorShown.exchange(true))
		EndOnSignalsWhileShown();
	BAlert* alert = new BAlert("Fatal Error", text, "Doh!", nullptr, nullptr, B_WIDTH_AS_USUAL,
	                           B_STOP_ALERT);
	alert->Go();
	EndAfterFatalError();
}

void EndIfFatalErrorShown()
{
	if (FatalErrorShown())
		EndAfterFatalError();
}

sigset_t BlockEndSignals()
{
	sigset_t signals;
	sigemptyset(&signals);
	sigaddset(&signals, SIGTERM);
	sigaddset(&signals, SIGHUP);
	sigaddset(&signals, SIGINT);
	pthread_sigmask(SIG_BLOCK, &signals, nullptr);
	return signals;
}
