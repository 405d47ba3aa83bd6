/*
 * Runs the tools quibo-send, quibo-hey and quibo-message as real processes and checks their exit
 * status and the text they print. Each test gets its own temporary folder for the run directory,
 * the data directory and the test program's log; the tools, and the program they launch, find it
 * through environment variables they inherit. What the program received is seen only in that log,
 * so tests poll for its lines instead of expecting them when a tool returns. A program still
 * running at the end of a test is stopped before its folder is removed.
 */
#include "app/AppDefs.h"
#include "app/Ipc.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "app/Roster.h"
#include "kernel/OS.h"
#include "kernel/RealTime.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace
{

const char* const kSignature = "application/x-vnd.Quibo-TestApp";

struct Result {
	// The tool's exit code, 124 when the 20 second timeout ended it, or -1 when the shell itself
	// did not exit normally.
	int status;
	std::string output; // standard output and error together
};

class MessagingTools : public testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/quibo-tools-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fRoot = pattern;
		mkdir((fRoot + "/run").c_str(), 0700);
		// QUIBO_BUILD_DIR must be set by whoever runs the tests.
		fBin = std::string(getenv("QUIBO_BUILD_DIR")) + "/bin/";
		setenv("XDG_RUNTIME_DIR", (fRoot + "/run").c_str(), 1);
		setenv("XDG_DATA_HOME", (fRoot + "/data").c_str(), 1);
		setenv("XDG_DATA_DIRS", (std::string(getenv("QUIBO_BUILD_DIR")) + "/share").c_str(), 1);
		setenv("QUIBO_TEST_LOG", (fRoot + "/log").c_str(), 1);
		quibo::remote_reset();
	}
	void TearDown() override
	{
		// Taken before the quit request: once the program has left the roster, its id could not be
		// looked up for the kill below.
		team_id team = be_roster->TeamFor(kSignature);
		if (team > 0) {
			BMessenger(kSignature).SendMessage(B_QUIT_REQUESTED);
			bigtime_t deadline = quibo::real_time() + 3000000;
			while (be_roster->IsRunning(kSignature) && quibo::real_time() < deadline)
				snooze(5000);
			kill(team, SIGKILL);
		}
		quibo::remote_reset();
		std::system(("rm -rf " + fRoot).c_str());
	}

	// Output goes to a file: a program that --launch starts keeps the
	// tool's standard output, so a pipe would stay open.
	Result Run(const std::string& tool, const std::string& arguments)
	{
		std::string output = fRoot + "/output";
		// The shell splits arguments into words, so one with spaces or special characters needs
		// its own quotes. 2>&1 must follow the redirection to the file, or errors would miss it.
		std::string command =
		        "timeout 20 " + fBin + tool + " " + arguments + " >" + output + " 2>&1 </dev/null";
		int status = std::system(command.c_str());
		std::ifstream file(output);
		Result result{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
		              std::string((std::istreambuf_iterator<char>(file)), {})};
		return result;
	}

	// Reads the log from its start on each pass, every 5 ms for up to 5 s, so a line written
	// before the call counts too. Only a whole line matches.
	bool WaitForLog(const std::string& line)
	{
		bigtime_t deadline = quibo::real_time() + 5000000;
		while (quibo::real_time() < deadline) {
			std::ifstream file(fRoot + "/log");
			std::string text;
			while (std::getline(file, text)) {
				if (text == line)
					return true;
			}
			snooze(5000);
		}
		return false;
	}

	std::string fRoot;
	std::string fBin;
};

TEST_F(MessagingTools, SendRefusesBadCodesAndNeedsLaunchForAStoppedProgram)
{
	// Status 1 means the command was well formed but the program is not there; 2 means the command
	// line itself was refused. "skip" is run twice to check two parts of the list of codes.
	struct {
		std::string arguments;
		int status;
		std::string says;
	} cases[] = {
	        {"--to " + std::string(kSignature) + " next", 1, "is not running"},
	        {"--to " + std::string(kSignature) + " paus", 1, "is not running"},
	        {"skip", 2,
	         "valid codes: play stop ejct prev next frst last psel asel rand mute vold volu"},
	        {"skip", 2, "skfw skbk rept shuf fast slow"},
	        {"--code toolong", 2, "four characters"},
	        {"", 2, "usage"},
	};
	for (auto& c : cases) {
		Result result = Run("quibo-send", c.arguments);
		EXPECT_EQ(result.status, c.status) << c.arguments;
		EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
	}
	EXPECT_FALSE(be_roster->IsRunning(kSignature));
}

TEST_F(MessagingTools, SendLaunchesThenDeliversAndQuits)
{
	std::string to = "--to " + std::string(kSignature) + " ";
	Result launched = Run("quibo-send", to + "--launch next");
	EXPECT_EQ(launched.status, 0) << launched.output;
	EXPECT_TRUE(WaitForLog("msg lado next")) << "launched with 'lado' carrying the command";
	Result sent = Run("quibo-send", to + "mute");
	EXPECT_EQ(sent.status, 0) << sent.output;
	EXPECT_TRUE(WaitForLog("msg mute"));
	// Read while the program still runs, because its last log line carries this id.
	team_id team = be_roster->TeamFor(kSignature);
	Result quit = Run("quibo-send", to + "--code _QRQ");
	EXPECT_EQ(quit.status, 0) << quit.output;
	EXPECT_TRUE(WaitForLog("end " + std::to_string(team)));
}

TEST_F(MessagingTools, HeyAsksTheRunningProgram)
{
	// Launching may return before the program is registered, hence the wait.
	ASSERT_EQ(be_roster->Launch(kSignature, nullptr), B_OK);
	bigtime_t deadline = quibo::real_time() + 5000000;
	while (!be_roster->IsRunning(kSignature) && quibo::real_time() < deadline)
		snooze(5000);
	std::string app = std::string(kSignature) + " ";
	struct {
		std::string arguments;
		int status;
		// Windows count from 0: of the two, index 1 is "Second", while "First" is found by its
		// title.
		std::string says;
	} cases[] = {
	        {"count Window", 0, "int32 2\n"},
	        {"get Title of Window 1", 0, "string \"Second\"\n"},
	        {"get Title of Window First", 0, "string \"First\"\n"},
	        {"get Title of Window 9", 1, "Index not in range"},
	        {"get Name", 0, "string \"quibo-test-app\"\n"},
	        {"get Colour", 1, "not understood"},
	        {"frobnicate Window", 2, "usage"},
	        {"get Title of", 2, "usage"},
	};
	for (auto& c : cases) {
		Result result = Run("quibo-hey", app + c.arguments);
		EXPECT_EQ(result.status, c.status) << c.arguments << ": " << result.output;
		EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
	}
	Result absent = Run("quibo-hey", "application/x-vnd.Nobody get Name");
	EXPECT_EQ(absent.status, 1);
	EXPECT_NE(absent.output.find("is not running"), std::string::npos);
}

TEST_F(MessagingTools, MessagePrintsAFileAndRefusesABrokenOne)
{
	BMessage settings(FourCC("sett"));
	entry_ref ref(3, 4, "a.ogg");
	ref.directoryPath = "/music";
	settings.AddRef("refs", &ref);
	settings.AddInt32("current", 0);
	std::string flat;
	settings.Flatten(&flat);
	std::ofstream(fRoot + "/good", std::ios::binary) << flat;
	// One byte short, so the message is cut off at its very end.
	std::ofstream(fRoot + "/bad", std::ios::binary) << flat.substr(0, flat.size() - 1);

	Result good = Run("quibo-message", fRoot + "/good");
	EXPECT_EQ(good.status, 0);
	// The code's first character is its highest byte: 's' is 0x73, 'e' 0x65, 't' 0x74.
	EXPECT_EQ(good.output, "what 'sett' (0x73657474)\n"
	                       "\"refs\"[0] ref device=3 directory=4 name=\"a.ogg\" path=\"/music\"\n"
	                       "\"current\"[0] int32 0\n");
	Result bad = Run("quibo-message", fRoot + "/bad");
	EXPECT_EQ(bad.status, 1);
	EXPECT_NE(bad.output.find("not a flattened message"), std::string::npos) << bad.output;
	Result missing = Run("quibo-message", fRoot + "/missing");
	EXPECT_EQ(missing.status, 1);
	EXPECT_NE(missing.output.find("No such file"), std::string::npos) << missing.output;
}

} // namespace
