// display_sway_run COMMAND [ARG...]: runs the command against a private
// sway (headless, no X server; started as an unprivileged user when run by
// root) with WAYLAND_DISPLAY set to its socket and DISPLAY unset, then ends
// sway. For the figures of the Wayland back end; exits with the command's
// status.
#include "SwaySession.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: display_sway_run COMMAND [ARG...]\n");
		return 2;
	}
	std::string why;
	quibo::test::SwaySession sway;
	if (!quibo::test::SwaySession::Available(&why) ||
	    !sway.Start("output HEADLESS-1 mode 1280x720 scale 1 bg #204060 solid_color\n", &why)) {
		fprintf(stderr, "display_sway_run: %s\n", why.c_str());
		return 1;
	}
	pid_t child = fork();
	if (child == 0) {
		unsetenv("DISPLAY");
		setenv("WAYLAND_DISPLAY", sway.WaylandSocket().c_str(), 1);
		execvp(argv[1], argv + 1);
		perror(argv[1]);
		_exit(127);
	}
	int status = 0;
	waitpid(child, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
