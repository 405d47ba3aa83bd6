// The input server with the key filter add-on, end to end: key events from
// standard input and from the X server drive the stand-in of the player
// (launching it first), and the keys the filter passes on reach the
// applications unchanged.
#include "ChildProcess.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

using keys_test::ChildProcess;
using keys_test::PrivateSession;
using keys_test::WaitFor;
using Lines = std::vector<std::string>;

namespace
{

std::vector<std::string> ServerCommand(const char* source)
{
	return {PrivateSession::BuildPath("bin/quibo-input-server"), "--source", source, "--add-on-dir",
	        QUIBO_ADDON_BUILD_DIR};
}

bool WaitForCommands(const PrivateSession& session, const Lines& expected)
{
	return WaitFor([&] { return session.Commands() == expected; });
}

std::string Dump(const PrivateSession& session)
{
	return ::testing::PrintToString(session.Record());
}

// Runs xdotool to its end.
void Xdotool(const std::vector<std::string>& args)
{
	std::vector<std::string> argv = {"/usr/bin/xdotool"};
	argv.insert(argv.end(), args.begin(), args.end());
	ChildProcess xdotool(argv);
	int status = -1;
	ASSERT_TRUE(xdotool.WaitExit(std::chrono::seconds(10), &status));
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << xdotool.Errors();
}

} // namespace

TEST(InputServerStdin, DrivesThePlayerAndWritesBackWhatPasses)
{
	PrivateSession session;
	session.RegisterPlayer();
	ChildProcess server(ServerCommand("stdin"));

	server.Write("down KEY_NEXTSONG none\nup KEY_NEXTSONG none\n");
	ASSERT_TRUE(WaitForCommands(session, {"lado next", "next"}))
	        << Dump(session) << server.Errors();

	server.Write("down KEY_MUTE shift\n"  // passed on
	             "up KEY_MUTE shift\n"    // passed on
	             "sideways KEY_MUTE\n"    // malformed
	             "down KEY_NO_SUCH_KEY\n" // malformed
	             "down KEY_LEFTSHIFT -\n" // tracked: shift held from here
	             "down KEY_PLAYPAUSE -\n" // shift+play
	             "up KEY_PLAYPAUSE -\n"
	             "up KEY_LEFTSHIFT -\n"
	             "down 0x100205 command\n" // passed on
	             "down 2147483648 none\n"  // malformed: out of range
	             "down KEY_VOLUMEUP caps+num\n");
	server.Write(std::string(10000, 'x') + "\n"); // malformed: far too long
	server.Write("down KEY_STOPCD -");            // the last line needs no newline
	server.CloseInput();
	int status = -1;
	ASSERT_TRUE(server.WaitExit(std::chrono::seconds(10), &status)) << server.Errors();
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

	EXPECT_EQ(server.Output(), "up KEY_NEXTSONG 0x0\n"
	                           "down KEY_MUTE 0x1\n"
	                           "up KEY_MUTE 0x1\n"
	                           "down KEY_LEFTSHIFT 0x0\n"
	                           "up KEY_PLAYPAUSE 0x0\n"
	                           "up KEY_LEFTSHIFT 0x0\n"
	                           "down 0x100205 0x2\n");
	const std::string& errors = server.Errors();
	EXPECT_NE(errors.find("line 5: expected down or up: sideways"), std::string::npos) << errors;
	EXPECT_NE(errors.find("line 6: unknown key: KEY_NO_SUCH_KEY"), std::string::npos) << errors;
	EXPECT_NE(errors.find("line 12: key code out of range"), std::string::npos) << errors;
	EXPECT_NE(errors.find("line 14: line too long"), std::string::npos) << errors;
	ASSERT_TRUE(WaitForCommands(session, {"lado next", "next", "psel", "volu", "stop"}))
	        << Dump(session);
	EXPECT_EQ(session.CountStarts(), 1);
}

class InputServerX11 : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (getenv("DISPLAY") == nullptr || getenv("DISPLAY")[0] == '\0')
			GTEST_SKIP() << "no X display";
		fSession.RegisterPlayer();
		fRecorder = std::make_unique<ChildProcess>(
		        std::vector<std::string>{PrivateSession::BuildPath("bin/keys-x-recorder")});
		ASSERT_TRUE(fRecorder->WaitForOutput("ready")) << fRecorder->Errors();
		fServer = std::make_unique<ChildProcess>(ServerCommand("x11"));
		ASSERT_TRUE(fServer->WaitForError("multimedia keys grabbed")) << fServer->Errors();
	}

	PrivateSession fSession;
	std::unique_ptr<ChildProcess> fRecorder;
	std::unique_ptr<ChildProcess> fServer;
};

TEST_F(InputServerX11, MediaKeysDriveThePlayerAndOthersReachApplications)
{
	ASSERT_NE(fServer->Errors().find("x11: 11 multimedia keys grabbed"), std::string::npos)
	        << fServer->Errors();

	// The player does not run: the key press launches it.
	Xdotool({"key", "XF86AudioNext"});
	ASSERT_TRUE(WaitForCommands(fSession, {"lado next", "next"}))
	        << Dump(fSession) << fServer->Errors();

	// Shift+mute is not the player's: the focused window gets it as typed.
	Xdotool({"key", "shift+XF86AudioMute"});
	ASSERT_TRUE(fRecorder->WaitForOutput("press XF86AudioMute 0x1")) << fRecorder->Output();

	// Mute alone is swallowed: the player gets it, the window does not.
	Xdotool({"key", "XF86AudioMute"});
	Xdotool({"key", "shift+XF86AudioPrev"});
	Xdotool({"key", "control+XF86AudioPlay"});
	Xdotool({"key", "XF86AudioForward"});
	Xdotool({"key", "XF86AudioRewind"});
	ASSERT_TRUE(WaitForCommands(fSession,
	                            {"lado next", "next", "mute", "frst", "asel", "skfw", "skbk"}))
	        << Dump(fSession);
	Xdotool({"key", "a"});
	ASSERT_TRUE(fRecorder->WaitForOutput("press a 0x0")) << fRecorder->Output();
	const std::string& seen = fRecorder->Output();
	EXPECT_EQ(seen.find("press XF86AudioMute 0x0"), std::string::npos) << seen;
	EXPECT_EQ(seen.find("XF86AudioPrev"), std::string::npos) << seen;
	EXPECT_EQ(seen.find("XF86AudioPlay"), std::string::npos) << seen;
	EXPECT_EQ(seen.find("XF86AudioNext"), std::string::npos) << seen;
	EXPECT_EQ(seen.find("XF86AudioForward"), std::string::npos) << seen;
	EXPECT_EQ(seen.find("XF86AudioRewind"), std::string::npos) << seen;
	EXPECT_EQ(fSession.CountStarts(), 1);
}

// The usual keyboard map puts play on keycodes 172 (the keyboard's key),
// 208 (the play key of headsets) and 215, pause alone on 209 and eject on
// 169 and 170: every one of them is the player's.
TEST_F(InputServerX11, EveryKeycodeOfAMediaKeyDrivesThePlayer)
{
	ASSERT_NE(fServer->Errors().find("x11: 11 multimedia keys grabbed (14 keycodes)"),
	          std::string::npos)
	        << fServer->Errors();
	Xdotool({"key", "208"});
	ASSERT_TRUE(WaitForCommands(fSession, {"lado play", "play"}))
	        << Dump(fSession) << fServer->Errors();
	Xdotool({"key", "215"});
	Xdotool({"key", "209"});
	Xdotool({"key", "170"});
	Xdotool({"key", "169"});
	Xdotool({"key", "shift+209"}); // pause has no Shift column: passed on
	ASSERT_TRUE(WaitForCommands(fSession, {"lado play", "play", "play", "paus", "ejct", "ejct"}))
	        << Dump(fSession);
	ASSERT_TRUE(fRecorder->WaitForOutput("release XF86AudioPause")) << fRecorder->Output();
	const std::string& seen = fRecorder->Output();
	EXPECT_EQ(seen.find("XF86AudioPlay"), std::string::npos) << seen;
	EXPECT_EQ(seen.find("XF86Eject"), std::string::npos) << seen;
	EXPECT_EQ(seen.find("press XF86AudioPause 0x0"), std::string::npos) << seen;
}

// A combination handed back to the applications arrives as one press and
// one release, in that order, whatever the sender does with the key.
TEST_F(InputServerX11, PassedOnKeyArrivesAsPressThenRelease)
{
	Xdotool({"key", "shift+XF86AudioMute"});
	Xdotool({"key", "control+XF86AudioNext"});
	ASSERT_TRUE(fRecorder->WaitForOutput("release XF86AudioNext")) << fRecorder->Output();
	for (const std::string key : {"XF86AudioMute", "XF86AudioNext"}) {
		std::vector<std::string> lines;
		std::istringstream output(fRecorder->Output());
		for (std::string line; std::getline(output, line);) {
			if (line.find(key) != std::string::npos)
				lines.push_back(line.substr(0, line.find(' ')));
		}
		EXPECT_EQ(lines, (std::vector<std::string>{"press", "release"})) << key << "\n"
		                                                                 << fRecorder->Output();
	}
	EXPECT_TRUE(fSession.Commands().empty()) << Dump(fSession);
}

TEST_F(InputServerX11, KeysHeldByAnotherProgramAreReportedAndSkipped)
{
	// The first server holds every key; a second one must say so per key
	// and keep running.
	ChildProcess second(ServerCommand("x11"));
	ASSERT_TRUE(second.WaitForError("multimedia keys grabbed")) << second.Errors();
	const std::string& errors = second.Errors();
	for (const char* key :
	     {"XF86AudioPlay", "XF86AudioStop", "XF86AudioNext", "XF86AudioRaiseVolume"})
		EXPECT_NE(errors.find(std::string(key) + " (keycode "), std::string::npos) << errors;
	EXPECT_NE(errors.find("is held by another program; it stays with it"), std::string::npos)
	        << errors;
	EXPECT_NE(errors.find("x11: 0 multimedia keys grabbed"), std::string::npos) << errors;

	// The first one still works.
	Xdotool({"key", "XF86AudioStop"});
	ASSERT_TRUE(WaitForCommands(fSession, {"lado stop", "stop"})) << Dump(fSession);
}

// Without the rights to the devices the evdev source cannot work; it must
// say so in one line and end, not hang or run blind. (Where the machine
// grants them the test would grab real keyboards, so it does not run.)
TEST(InputServerEvdev, SaysWhatIsMissingAndEnds)
{
	if (access("/dev/uinput", W_OK) == 0)
		GTEST_SKIP() << "/dev/uinput is usable here; not grabbing this machine's keyboards";
	PrivateSession session;
	ChildProcess server(ServerCommand("evdev"));
	int status = -1;
	ASSERT_TRUE(server.WaitExit(std::chrono::seconds(10), &status)) << server.Errors();
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
	EXPECT_NE(server.Errors().find("cannot create the virtual keyboard with /dev/uinput"),
	          std::string::npos)
	        << server.Errors();
}

// A sender faster than the server (here: the server is stopped while the
// keys go by) has let Shift up before the event is handed back; the
// application must still get the key with Shift held.
TEST_F(InputServerX11, PassedOnKeyKeepsModifiersThatAreUpByNow)
{
	kill(fServer->Pid(), SIGSTOP);
	Xdotool({"key", "shift+XF86AudioMute"});
	Xdotool({"key", "control+XF86AudioLowerVolume"});
	kill(fServer->Pid(), SIGCONT);
	ASSERT_TRUE(fRecorder->WaitForOutput("press XF86AudioLowerVolume 0x4"))
	        << fRecorder->Output() << fServer->Errors();
	const std::string& seen = fRecorder->Output();
	const size_t mute = seen.find("press XF86AudioMute 0x1");
	ASSERT_NE(mute, std::string::npos) << seen;
	EXPECT_LT(mute, seen.find("press XF86AudioLowerVolume 0x4")) << seen;
	EXPECT_TRUE(fSession.Commands().empty()) << Dump(fSession);
}
