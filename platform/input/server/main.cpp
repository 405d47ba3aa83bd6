// quibo-input-server: loads the input filter add-ons and feeds them the key
// events of one source (X11, the kernel's input devices, the desktop
// portal's global shortcuts, or lines on standard input).
#include "EvdevSource.h"
#include "InputServer.h"
#include "PortalSource.h"
#include "StdinSource.h"
#include "X11Source.h"
#include "app/ProgramOptions.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// How long the add-ons' loopers get to deliver what is queued at the end.
constexpr bigtime_t kShutdownGrace = 2000000;

// Handed by const reference to the Run of whichever source is chosen; once it turns true, Run is
// due to return and main goes on to the shutdown.
std::atomic<bool> sQuit{false};

// Only stores the flag, because very little else may be done inside a signal handler; the real
// winding down happens in main after Run returns.
void on_signal(int)
{
	sQuit = true;
}

const char* const kUsage =
        "usage: quibo-input-server [--source x11|evdev|portal|stdin] [--add-on-dir DIR]...\n"
        "       quibo-input-server --help | --version\n"
        "\n"
        "Passes key events through the input filter add-ons found in the folders given\n"
        "with --add-on-dir, then in the installation's own folder (../lib/quibo/\n"
        "input_server/filters from this program's folder), then in quibo/input_server/\n"
        "filters of $XDG_DATA_HOME and of each folder of $XDG_DATA_DIRS; the first copy\n"
        "of a file name wins. Without --source: x11 when DISPLAY is set, else evdev.\n"
        "portal binds the media keys as global shortcuts of the desktop portal\n"
        "(org.freedesktop.portal.GlobalShortcuts, on the session bus).\n"
        "stdin reads lines 'down KEY [MODIFIERS]' and 'up KEY [MODIFIERS]' and writes\n"
        "back those that the filters pass on.\n";

} // namespace

// Exit status: 2 for a bad command line, 1 when the source ends with anything but B_OK, 0
// otherwise.
int main(int argc, char** argv)
{
	quibo::answer_help_and_version(argc, argv, "quibo-input-server", kUsage);
	std::string source;
	std::vector<std::string> folders;
	for (int i = 1; i < argc; i++) {
		const std::string arg = argv[i];
		// As the last argument, without a value, this falls through to the unknown argument
		// branch. A repeated --source replaces the earlier one, while --add-on-dir adds up in
		// order.
		if (arg == "--source" && i + 1 < argc) {
			source = argv[++i];
		} else if (arg == "--add-on-dir" && i + 1 < argc) {
			folders.emplace_back(argv[++i]);
		} else if (arg.rfind("--source=", 0) == 0) {
			// 9 is the length of "--source=", so "--source=x11" yields "x11". An empty value
			// leaves source empty and gets the default below.
			source = arg.substr(9);
		} else if (arg.rfind("--add-on-dir=", 0) == 0) {
			folders.push_back(arg.substr(13));
		} else {
			fprintf(stderr, "quibo-input-server: unknown argument: %s\n", arg.c_str());
			fputs(kUsage, stderr);
			return 2;
		}
	}
	if (source.empty()) {
		const char* display = getenv("DISPLAY");
		source = display != nullptr && display[0] != '\0' ? "x11" : "evdev";
	}
	if (source != "x11" && source != "evdev" && source != "portal" && source != "stdin") {
		fprintf(stderr, "quibo-input-server: unknown source: %s (x11, evdev, portal or stdin)\n",
		        source.c_str());
		return 2;
	}

	// Zeroed, so sa_flags lacks SA_RESTART: a blocking poll is interrupted by the signal instead
	// of being resumed. Installed before the add-ons load, so a signal during loading is kept in
	// sQuit for Run.
	struct sigaction action = {};
	action.sa_handler = on_signal;
	sigemptyset(&action.sa_mask);
	sigaction(SIGINT, &action, nullptr);
	sigaction(SIGTERM, &action, nullptr);
	sigaction(SIGHUP, &action, nullptr);
	// A write to a pipe whose reader has gone then fails with an error instead of killing the
	// process.
	signal(SIGPIPE, SIG_IGN);

	InputServer server;
	// Appended after the folders of the command line, which therefore keep precedence when two
	// hold the same file name.
	for (const std::string& folder : InputServer::DefaultFolders())
		folders.push_back(folder);
	if (server.LoadAddOns(folders) == 0)
		fprintf(stderr, "quibo-input-server: no filter add-on loaded; keys pass unchanged\n");

	status_t status;
	if (source == "x11")
		status = X11Source(&server).Run(sQuit);
	else if (source == "evdev")
		status = EvdevSource(&server).Run(sQuit);
	else if (source == "portal")
		status = PortalSource(&server).Run(sQuit);
	else
		status = StdinSource(&server).Run(sQuit);

	// Run has returned, so no new events come from the source; the loopers get up to
	// kShutdownGrace for what is still queued.
	server.Shutdown(kShutdownGrace);
	// _exit does not flush stdio buffers, so output still held in them would be lost without these
	// two calls.
	fflush(stdout);
	fflush(stderr);
	// The add-ons' threads may still run: leave without running the static
	// destructors under them.
	_exit(status == B_OK ? 0 : 1);
}
