// QuiboSlave against a real program: it sends to the running stand-in of
// the player and launches it, with 'lado' carrying the command, when it
// does not run; a launch that fails is dropped and the next command tries
// again.
#include "ChildProcess.h"
#include "QuiboSlave.h"
#include "app/AppDefs.h"
#include "app/Message.h"

#include <gtest/gtest.h>

using keys_test::PrivateSession;
using keys_test::WaitFor;
using Lines = std::vector<std::string>;

namespace
{

class SlaveTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		fSlave = new QuiboSlave;
		fSlave->Run();
	}
	void TearDown() override
	{
		fSlave->PostMessage(B_QUIT_REQUESTED);
		// The looper may be in a send; give it the moment it needs.
		WaitFor([] { return false; }, std::chrono::milliseconds(50));
	}
	void Press(const char (&command)[5]) { ASSERT_EQ(fSlave->PostMessage(FourCC(command)), B_OK); }
	bool WaitForCommands(const Lines& expected)
	{
		return WaitFor([&] { return fSession.Commands() == expected; });
	}

	PrivateSession fSession;
	QuiboSlave* fSlave = nullptr;
};

} // namespace

TEST_F(SlaveTest, LaunchesAStoppedPlayerThenSendsToTheRunningOne)
{
	fSession.RegisterPlayer();
	Press("next");
	ASSERT_TRUE(WaitForCommands({"lado next", "next"}))
	        << ::testing::PrintToString(fSession.Record());
	Press("mute");
	Press("paus");
	Press("last");
	ASSERT_TRUE(WaitForCommands({"lado next", "next", "mute", "paus", "last"}))
	        << ::testing::PrintToString(fSession.Record());
	EXPECT_EQ(fSession.CountStarts(), 1);
}

TEST_F(SlaveTest, FailedLaunchIsDroppedAndTheNextPressTriesAgain)
{
	// No registration: nothing can be launched.
	Press("play");
	Press("stop");
	BMessage unknown(FourCC("zzzz"));
	fSlave->PostMessage(&unknown);
	// Let the slave work through them; nothing may appear.
	WaitFor([&] { return fSlave->MessageQueue()->IsEmpty(); });
	EXPECT_TRUE(fSession.Record().empty());

	fSession.RegisterPlayer();
	// A pause never launches the player: there is nothing to pause.
	Press("paus");
	Press("volu");
	ASSERT_TRUE(WaitForCommands({"lado volu", "volu"}))
	        << ::testing::PrintToString(fSession.Record());
	EXPECT_EQ(fSession.CountStarts(), 1);
}
