#include "FatalError.h"
#include "QuiboApp.h"
#include "app/AppDefs.h"
#include "app/Messenger.h"
#include "app/ProgramOptions.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace
{

const char* const kUsage =
        "usage: QuiboKeyboardPlayer [--help] [--version] [--] [FILE...]\n"
        "\n"
        "The background audio player driven by the multimedia keys. The files given\n"
        "(audio files, playlist files, saved queries) replace the playlist and the\n"
        "first playable one starts; a running player takes them instead. Arguments\n"
        "after -- are always files.\n";

// The end of the session (SIGTERM, SIGHUP) and Control+C end the program
// as a quit request does, so that it saves its state. The signals are
// blocked in every thread, before any exists, and taken by one thread of
// their own; libraries that install handlers of their own never see them.
void QuitOnEndSignals(sigset_t signals, const BMessenger& application)
{
	std::thread([signals, application] {
		int signal;
		while (sigwait(&signals, &signal) == 0) {
			EndIfFatalErrorShown(); // nothing is saved then
			application.SendMessage(B_QUIT_REQUESTED);
		}
	}).detach();
}

// Names each file of the command line that does not exist or cannot be
// read; the player then goes on with the others, as it always did.
void NameUnreadableFiles(int argc, char** argv)
{
	bool endOfOptions = false;
	for (int i = 1; i < argc; i++) {
		if (!endOfOptions && strcmp(argv[i], "--") == 0) {
			endOfOptions = true;
			continue;
		}
		if (access(argv[i], R_OK) != 0)
			fprintf(stderr, "QuiboKeyboardPlayer: %s: %s\n", argv[i], strerror(errno));
	}
}

} // namespace

int main(int argc, char** argv)
{
	quibo::answer_help_and_version(argc, argv, "QuiboKeyboardPlayer", kUsage);
	quibo::reject_options(argc, argv, "QuiboKeyboardPlayer", kUsage);
	NameUnreadableFiles(argc, argv);
	sigset_t signals = BlockEndSignals();
	srand48(time(nullptr));
	{
		QuiboApp app;
		QuitOnEndSignals(signals, BMessenger(&app));
		app.Run();
	}
	// The state is saved; threads still waiting on a stalled storage are
	// not waited for, nor is anything destroyed under them.
	if (QuiboApp::ThreadsLeftBehind()) {
		fflush(nullptr);
		_exit(0);
	}
	return 0;
}
