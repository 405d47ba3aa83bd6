// The end of the session ends a program that sits in its fatal alert: the
// alert is a real window on the test's X server, and the exit status is the
// alert's, not the one of a normal end.
#include "kernel/OS.h"
#include "kernel/RealTime.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

constexpr bigtime_t kWatchdog = 10000000;

bool AlertShown()
{
	FILE* pipe = popen("xdotool search --name '^Fatal Error$' 2>/dev/null", "r");
	char line[64] = "";
	bool found = pipe && fgets(line, sizeof line, pipe) != nullptr;
	if (pipe)
		pclose(pipe);
	return found;
}

// The exit status of the child, or -1 when it did not end in time (it is
// killed then).
int WaitForExit(pid_t pid)
{
	bigtime_t deadline = quibo::real_time() + kWatchdog;
	int status = 0;
	while (waitpid(pid, &status, WNOHANG) == 0) {
		if (quibo::real_time() > deadline) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			return -1;
		}
		snooze(5000);
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class FatalAlertSignal : public testing::TestWithParam<int>
{
};

TEST_P(FatalAlertSignal, EndsTheProgramWithTheAlertsStatus)
{
	if (getenv("DISPLAY") == nullptr)
		GTEST_SKIP() << "needs the test X server";
	std::string helper = std::filesystem::read_symlink("/proc/self/exe").parent_path() /
	                     "quibo_app_fatal_signal_helper";
	char text[] = "Unable to get audio output";
	char* argv[] = {helper.data(), text, nullptr};
	pid_t pid;
	ASSERT_EQ(posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv, environ), 0);
	bigtime_t deadline = quibo::real_time() + kWatchdog;
	while (!AlertShown() && quibo::real_time() < deadline)
		snooze(20000);
	ASSERT_TRUE(AlertShown()) << "the alert did not come up";
	ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the alert waits for its button";
	kill(pid, GetParam());
	EXPECT_EQ(WaitForExit(pid), 255);
	EXPECT_FALSE(AlertShown());
}

INSTANTIATE_TEST_SUITE_P(EndSignals, FatalAlertSignal, testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
	                         return std::string(sigabbrev_np(info.param));
                         });

} // namespace
