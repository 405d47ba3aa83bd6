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
        "usage: QuiboKeyboardPlayer [--help] [--version] [--enqueue | --next] [--] [FILE...]\n"
        "\n"
        "The background audio player driven by the multimedia keys. The files given\n"
        "(audio files, playlist files, saved queries) replace the playlist and the\n"
        "first playable one starts; a running player takes them instead.\n"
        "\n"
        "  --enqueue  add the files at the end of the playlist instead\n"
        "  --next     add the files right after the current file instead\n"
        "\n"
        "Arguments after -- are always files.\n";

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

// The player's own options: --enqueue and --next, one of them; the
// application reads them from its start-up refs (BApplication). Anything
// else written as an option ends the program with the usage.
void CheckOptions(int argc, char** argv)
{
	const char* adding = nullptr;
	for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; i++) {
		if (!quibo::looks_like_option(argv[i]))
			continue;
		if (strcmp(argv[i], "--enqueue") != 0 && strcmp(argv[i], "--next") != 0)
			quibo::reject_unknown_option("QuiboKeyboardPlayer", argv[i], kUsage);
		if (adding != nullptr && strcmp(adding, argv[i]) != 0) {
			fprintf(stderr, "QuiboKeyboardPlayer: %s and %s exclude each other\n%s", adding,
			        argv[i], kUsage);
			exit(2);
		}
		adding = argv[i];
	}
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
		if (!endOfOptions && quibo::looks_like_option(argv[i]))
			continue;
		if (access(argv[i], R_OK) != 0)
			fprintf(stderr, "QuiboKeyboardPlayer: %s: %s\n", argv[i], strerror(errno));
	}
}

} // namespace

int main(int argc, char** argv)
{
	quibo::answer_help_and_version(argc, argv, "QuiboKeyboardPlayer", kUsage);
	CheckOptions(argc, argv);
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
