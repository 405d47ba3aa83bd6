// The real player program taking files without replacing its playlist:
// --enqueue and --next, handed to the player that runs or to a new one,
// the desktop entry's action that runs it, a name that is no file, and an
// open of a file that is not audio, which keeps the list and what plays.
#include "PlayerFixture.h"

#include <unistd.h>

namespace quibo::e2e
{
namespace
{

class AddFilesTest : public PlayerTest
{
protected:
	// Runs the player program as a file manager would, with these
	// arguments, and waits for it to end: a player runs, or it is one.
	int Hand(const std::vector<std::string>& arguments)
	{
		std::vector<std::string> argv = {BuildPath("bin/QuiboKeyboardPlayer")};
		argv.insert(argv.end(), arguments.begin(), arguments.end());
		Process sender(argv, fFolder / "sender.log");
		return sender.Wait(15000);
	}

	std::string Saved()
	{
		return Shell(BuildPath("bin/quibo-message") + " '" +
		             (fFolder / "config/QuiboKeyboardPlayer/state") + "' 2>&1");
	}
};

TEST_F(AddFilesTest, EnqueueAndNextReachARunningPlayer)
{
	Record();
	StartPlayer({Tone(0), Tone(1)});
	ShowsText("2 files loaded");
	ASSERT_TRUE(fRecorder->WaitForTone(kPitch[0], 5000));
	// Window managers' rules know the windows by their class.
	for (const char* window : {"Message", "PlayerStatus"}) {
		EXPECT_NE(Shell(std::string("xprop -name ") + window + " WM_CLASS 2>&1")
		                  .find(std::string("\"") + window + "\", \"QuiboKeyboardPlayer\""),
		          std::string::npos)
		        << Shell(std::string("xprop -name ") + window + " WM_CLASS 2>&1");
	}

	EXPECT_EQ(Hand({"--enqueue", Tone(2), Tone(3)}), 0) << ReadFile(fFolder / "sender.log");
	ShowsText("2 files added");
	EXPECT_EQ(Hand({"--next", Tone(4)}), 0) << ReadFile(fFolder / "sender.log");
	ShowsText("1 file added");
	// Still the first file; the one put next comes next.
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[0], 3000));
	Command("next");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[4], 5000));
	Command("last");
	EXPECT_TRUE(Eventually([] { return StatusTitle() == "tone3.mp3"; })) << StatusTitle();

	// A name that is no file is named by the sender and shown on screen.
	EXPECT_EQ(Hand({"--enqueue", fFolder / "music/gone.mp3"}), 0);
	EXPECT_NE(ReadFile(fFolder / "sender.log").find("gone.mp3: No such file or directory"),
	          std::string::npos)
	        << ReadFile(fFolder / "sender.log");
	ShowsText("cannot open gone.mp3");

	// Both at once is a fault of the command line.
	EXPECT_EQ(Hand({"--enqueue", "--next", Tone(0)}), 2);
	EXPECT_NE(ReadFile(fFolder / "sender.log").find("--enqueue and --next exclude each other"),
	          std::string::npos);
	StopPlayer();
	const std::string saved = Saved();
	size_t at = 0;
	for (int index : {0, 4, 1, 2, 3}) {
		at = saved.find("tone" + std::to_string(index) + ".mp3", at);
		EXPECT_NE(at, std::string::npos) << "tone" << index << " out of order in\n" << saved;
	}
}

// With no player running, the program started with --enqueue is the
// player: the saved list comes back with the files added at its end, and
// nothing starts until asked. --next puts its files after the saved
// current file.
TEST_F(AddFilesTest, EnqueueAndNextStartAPlayerWithTheSavedList)
{
	StartPlayer({Tone(0), Tone(1)});
	ShowsText("2 files loaded");
	StopPlayer();

	fPlayer = std::make_unique<Process>(
	        std::vector<std::string>{BuildPath("bin/QuiboKeyboardPlayer"), "--enqueue", Tone(2)},
	        fFolder / "player.log");
	ShowsText("1 file added");
	Record();
	EXPECT_TRUE(fRecorder->WaitForSilence(3000));
	StopPlayer();
	std::string saved = Saved();
	EXPECT_LT(saved.find("tone1.mp3"), saved.find("tone2.mp3")) << saved;

	fPlayer = std::make_unique<Process>(
	        std::vector<std::string>{BuildPath("bin/QuiboKeyboardPlayer"), "--next", Tone(3)},
	        fFolder / "player.log");
	ShowsText("1 file added");
	Command("play");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[0], 5000));
	Command("next");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[3], 5000));
	StopPlayer();
}

// The desktop entry offers "Add to playlist", which runs --enqueue, and
// passes desktop-file-validate.
TEST_F(AddFilesTest, TheDesktopEntryHasAnAddToPlaylistAction)
{
	const std::string entry = BuildPath("share/applications/QuiboKeyboardPlayer.desktop");
	int status = -1;
	const std::string said = Shell("desktop-file-validate '" + entry + "' 2>&1", &status);
	EXPECT_EQ(status, 0) << said;
	const std::string text = ReadFile(entry);
	EXPECT_NE(text.find("\nActions=AddToPlaylist;\n"), std::string::npos) << text;
	const size_t action = text.find("\n[Desktop Action AddToPlaylist]\nName=Add to playlist\n");
	ASSERT_NE(action, std::string::npos) << text;
	EXPECT_NE(text.find("Exec=" + BuildPath("bin/QuiboKeyboardPlayer") + " --enqueue %F", action),
	          std::string::npos)
	        << text;
}

// Opening a file that is not audio keeps the playlist, what plays, and the
// saved state: after a restart the same list and file are there.
TEST_F(AddFilesTest, ANonAudioOpenKeepsTheListAndThePlayback)
{
	Record();
	StartPlayer({Tone(0), Tone(1), Tone(2), Tone(3)});
	ShowsText("4 files loaded");
	ASSERT_TRUE(fRecorder->WaitForTone(kPitch[0], 5000));
	Command("next");
	ASSERT_TRUE(fRecorder->WaitForTone(kPitch[1], 5000));
	const std::string notes = fFolder / "music/notes.mp3";
	WriteText(notes, "hello\n");
	EXPECT_EQ(Hand({notes}), 0);
	ShowsText("no files loaded");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[1], 3000));
	StopPlayer();
	const std::string saved = Saved();
	for (int index = 0; index < 4; index++)
		EXPECT_NE(saved.find("tone" + std::to_string(index) + ".mp3"), std::string::npos) << saved;
	EXPECT_EQ(saved.find("notes.mp3"), std::string::npos) << saved;

	StartPlayer();
	Record();
	Command("play");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[1], 5000));
	StopPlayer();
}

} // namespace
} // namespace quibo::e2e
