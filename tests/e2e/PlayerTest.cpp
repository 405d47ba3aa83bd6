// The real player program under Xvfb and PulseAudio, driven by quibo-send
// as a user (or the key filter) would, with tone files made by ffmpeg: each
// file has its own pitch, so the sink's monitor tells which one plays.
#include "PlayerFixture.h"

#include <csignal>

using namespace quibo::e2e;

namespace
{

TEST_F(PlayerTest, OpenedFilesPlayOneAfterAnother)
{
	Record();
	StartPlayer({Tone(0, 1.5), Tone(1, 1.5), Tone(2, 1.5)});
	ShowsText("3 files loaded");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[0], 3000));
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[1], 4000));
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[2], 4000));
	ShowsText("end of playlist", 4000);
	EXPECT_TRUE(fRecorder->WaitForSilence(2000));
}

// Each move shows the title with the symbol: play is a green triangle on
// black, pause two red bars, stop a full green square.
TEST_F(PlayerTest, NavigationPlayPauseAndStop)
{
	Record();
	StartPlayer({Tone(0), Tone(1), Tone(2)});
	ASSERT_TRUE(fRecorder->WaitForTone(kPitch[0], 3000));

	struct Step {
		const char* code;
		int pitch; // -1: silence
		const char* symbol;
	};
	const Step steps[] = {
	        {"next", 1, "play"},  {"next", 2, "play"}, {"next", 2, "play"},   {"prev", 1, "play"},
	        {"frst", 0, "play"},  {"last", 2, "play"}, {"play", -1, "pause"}, {"play", 2, "play"},
	        {"stop", -1, "stop"}, {"play", 2, "play"},
	};
	for (const Step& step : steps) {
		SCOPED_TRACE(step.code);
		Command(step.code);
		if (step.pitch < 0)
			EXPECT_TRUE(fRecorder->WaitForSilence(2000));
		else
			EXPECT_TRUE(fRecorder->WaitForTone(kPitch[step.pitch], 2000));
		bool shown = Eventually([&] {
			int green = CountBottomPixels(0, 255, 0), red = CountBottomPixels(255, 0, 0);
			if (std::string(step.symbol) == "pause")
				return red > 20 && green == 0;
			if (std::string(step.symbol) == "stop")
				return green >= 90 && red == 0;
			return green > 15 && green < 90 && red == 0;
		});
		EXPECT_TRUE(shown) << "symbol " << step.symbol;
		std::string title = "tone" + std::to_string(step.pitch < 0 ? 2 : step.pitch) + ".mp3";
		EXPECT_TRUE(Eventually([&] { return StatusTitle() == title; }))
		        << "title \"" << StatusTitle() << "\", expected " << title;
	}
}

TEST_F(PlayerTest, StopThenPlayRestartsCurrentFile)
{
	Record();
	StartPlayer({Tone(0, 3), Tone(1, 3)});
	ASSERT_TRUE(fRecorder->WaitForTone(kPitch[0], 3000));
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	Command("stop");
	ASSERT_TRUE(fRecorder->WaitForSilence(2000));
	Command("play");
	ASSERT_TRUE(fRecorder->WaitForTone(kPitch[0], 2000));
	// Restarted from its beginning: the first file still plays 2.5 s later.
	std::this_thread::sleep_for(std::chrono::milliseconds(2000));
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[0], 300));
}

// The file manager's selection, from the stand-in under its signature.
TEST_F(PlayerTest, SelectionCommands)
{
	std::string notes[3];
	for (int i = 0; i < 3; i++) {
		notes[i] = fFolder / ("music/note" + std::to_string(i) + ".txt");
		WriteText(notes[i], "not audio\n");
	}
	StartTracker("window\nwindow active\n");
	StartPlayer({Tone(0), Tone(1)});
	ShowsText("2 files loaded");

	Command("ejct");
	ShowsText("eject");
	Command("play");
	ShowsText("no file");

	StartTracker("window\nwindow active\n" + notes[0] + "\n" + notes[1] + "\n" + notes[2] + "\n");
	Command("psel");
	ShowsText("loaded 3 files, none of them contained audio");

	StartTracker("window active\n" + Tone(2) + "\n" + Tone(3) + "\n");
	Command("asel");
	ShowsText("added 2 files");
	Command("asel");
	ShowsText("added 2 files");
	Record();
	Command("play");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[2], 3000));
	Command("last");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[3], 3000));

	Command("rand");
	ShowsText("playlist shuffled");
}

// Files copied to the X clipboard (as a Linux file manager copies them) are
// the selection that quibo-selection offers: copy, then Shift+Play.
class ClipboardTest : public PlayerTest
{
protected:
	// Puts the text/uri-list on the clipboard and starts the bridge.
	void Copy(const std::string& uris)
	{
		WriteText(fFolder / "uris.txt", uris);
		std::string xclip = Shell("command -v xclip");
		xclip = xclip.substr(0, xclip.find('\n'));
		ASSERT_FALSE(xclip.empty()) << "xclip is missing";
		fClipboard = std::make_unique<Process>(
		        std::vector<std::string>{xclip, "-quiet", "-selection", "clipboard", "-t",
		                                 "text/uri-list", "-i", fFolder / "uris.txt"},
		        fFolder / "xclip.log");
		fBridge = std::make_unique<Process>(
		        std::vector<std::string>{BuildPath("bin/quibo-selection")},
		        fFolder / "selection.log");
		ASSERT_TRUE(Eventually([] { return BMessenger("application/x-vnd.Be-TRAK").IsValid(); }))
		        << ReadFile(fFolder / "selection.log");
	}

	void TearDown() override
	{
		fBridge.reset();
		fClipboard.reset();
		PlayerTest::TearDown();
	}

	std::unique_ptr<Process> fClipboard, fBridge;
};

TEST_F(ClipboardTest, ClipboardFilesPlayWithShiftPlay)
{
	Copy("file://" + Tone(1) + "\r\nfile://" + Tone(2) + "\r\nhttps://example.org/stream.mp3\r\n");
	Record();
	StartPlayer({Tone(0)});
	Command("psel");
	ShowsText("loaded 2 files");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[1], 3000));
	Command("asel");
	ShowsText("added 2 files");
}

// A copied folder stands for its audio files, in the order a file manager
// lists them ("disc 1" before "Disc 2", "2" before "10"), its other files
// left out.
TEST_F(ClipboardTest, CopiedFolderGivesItsAudioFiles)
{
	std::string album = fFolder / "My Album";
	MakeFolder(album + "/Disc 2");
	MakeFolder(album + "/disc 1");
	const char* const placed[] = {"1 first.mp3", "disc 1/2 second.mp3", "disc 1/10 third.mp3",
	                              "Disc 2/01 last.mp3"};
	for (int i = 0; i < 4; i++)
		std::filesystem::rename(Tone(i), album + "/" + placed[i]);
	WriteText(album + "/notes.txt", "liner notes\n");
	Copy("file://" + fFolder.Path() + "/My%20Album\r\n");

	Record();
	StartPlayer();
	Command("psel");
	ShowsText("loaded 4 files");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[0], 3000));
	for (int i = 1; i < 4; i++) {
		Command("next");
		EXPECT_TRUE(fRecorder->WaitForTone(kPitch[i], 3000)) << placed[i];
	}
}

// What 'asel' counts for each kind of answer; a window that never answers
// costs its timeouts and no more.
TEST_F(PlayerTest, SelectionAnswersAndTimeouts)
{
	std::string list = fFolder / "music/five.m3u";
	std::string lines;
	for (int i = 0; i < 5; i++) {
		std::string listed = fFolder / ("music/listed" + std::to_string(i) + ".txt");
		WriteText(listed, "listed\n");
		lines += listed + "\n";
	}
	WriteText(list, lines);

	StartPlayer();
	struct Case {
		const char* name;
		std::string description; // empty: no file manager runs
		const char* text;
		int mostSeconds;
	};
	const Case cases[] = {
	        {"NotRunning", "", "no files selected", 1},
	        {"NoActiveWindow", "window\nwindow\n", "no files selected", 1},
	        {"NothingSelected", "window active\n", "no files selected", 1},
	        {"ThreeItems",
	         "window active\n" + Tone(0) + "\n" + Tone(1) + "\n" + fFolder.Path() + "\n",
	         "added 3 files", 1},
	        {"OnePlaylistOfFive", "window active\n" + list + "\n", "added 5 files", 1},
	        {"SilentWindowSkipped", "window no-answer\nwindow active\n" + Tone(2) + "\n" + Tone(3),
	         "added 2 files", 3},
	        {"SilentSelection", "window active no-answer-selection\n" + Tone(2) + "\n",
	         "no files selected", 3},
	        {"SilentApplication", "no-answer\n", "no files selected", 3},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		if (c.description.empty())
			fTracker.reset();
		else
			StartTracker(c.description);
		Command("rand"); // a text of its own, so the next one is seen to change
		ShowsText("playlist shuffled");
		auto start = std::chrono::steady_clock::now();
		Command("asel");
		ShowsText(c.text, (c.mostSeconds + 2) * 1000);
		double seconds =
		        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		EXPECT_LT(seconds, c.mostSeconds + 0.5);
	}
}

TEST_F(PlayerTest, VolumeCommandsChangeTheSink)
{
	StartPlayer();
	auto volume = [] {
		std::string text = Shell("pactl get-sink-volume " + Sink() +
		                         " | sed -n 's|.* \\([0-9]*\\)%.*|\\1|p' | head -1");
		return atoi(text.c_str());
	};
	auto muted = [] {
		return Shell("pactl get-sink-mute " + Sink()).find("yes") != std::string::npos;
	};
	int start = volume();
	Command("volu");
	EXPECT_TRUE(Eventually([&] { return volume() > start; })) << volume();
	int raised = volume();
	Command("vold");
	Command("vold");
	EXPECT_TRUE(Eventually([&] { return volume() < raised; })) << volume();
	Command("mute");
	EXPECT_TRUE(Eventually(muted));
	Command("mute");
	EXPECT_TRUE(Eventually([&] { return !muted(); }));
}

TEST_F(PlayerTest, PlaylistAndCurrentFileSurviveARestart)
{
	std::vector<std::string> files = {Tone(0), Tone(1), Tone(2)};
	StartPlayer(files);
	ShowsText("3 files loaded");
	Command("next");
	StopPlayer();
	std::string saved = Shell(BuildPath("bin/quibo-message") + " '" +
	                          (fFolder / "config/QuiboKeyboardPlayer/state") + "'");
	EXPECT_NE(saved.find("currentRef"), std::string::npos) << saved;

	Record();
	StartPlayer();
	EXPECT_TRUE(fRecorder->WaitForSilence(1000));
	Command("play");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[1], 3000));
	Command("next");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[2], 3000));

	// The end of the session (SIGTERM) saves as a quit request does.
	kill(fPlayer->Id(), SIGTERM);
	EXPECT_EQ(fPlayer->Wait(10000), 0) << ReadFile(fFolder / "player.log");
	fPlayer.reset();
	StartPlayer();
	EXPECT_TRUE(fRecorder->WaitForSilence(1000));
	Command("play");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[2], 3000));
}

// A program killed outright (a crash, kill -9, a power cut) has saved its
// playlist a few seconds after it last changed.
TEST_F(PlayerTest, KilledProgramKeepsWhatChangedSecondsBefore)
{
	StartPlayer({Tone(0), Tone(1), Tone(2)});
	ShowsText("3 files loaded");
	Command("next");
	std::string settings = fFolder / "config/QuiboKeyboardPlayer/state";
	auto savedCurrent = [&] {
		std::string data = ReadFile(settings);
		BMessage saved;
		entry_ref current;
		if (saved.Unflatten(data.data(), data.size()) != B_OK ||
		    saved.FindRef("currentRef", &current) != B_OK)
			return std::string();
		return current.name;
	};
	EXPECT_TRUE(Eventually([&] { return savedCurrent() == "tone1.mp3"; }, 15000)) << savedCurrent();
	kill(fPlayer->Id(), SIGKILL);
	fPlayer->Wait(10000);
	fPlayer.reset();

	Record();
	StartPlayer();
	Command("play");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[1], 3000));
}

TEST_F(PlayerTest, ThousandCommandsLeaveItAnswering)
{
	StartPlayer({Tone(0), Tone(1), Tone(2)});
	const char* codes[] = {"next", "prev", "play", "rand", "frst", "last", "stop", "ejct"};
	BMessenger player(kPlayerSignature);
	ASSERT_TRUE(player.IsValid());
	for (int i = 0; i < 1000; i++)
		player.SendMessage(quibo::test::Code(codes[i % 8]));
	// Answered once the program has handled all of them (they come in order).
	BMessage barrier(quibo::test::Code("tBAR")), reply;
	EXPECT_EQ(player.SendMessage(&barrier, &reply, 60000000, 60000000), B_OK);
	Command("rand");
	EXPECT_TRUE(Eventually([] { return MessageText() == "playlist shuffled"; }, 30000));
	EXPECT_TRUE(fPlayer->Running());
}

// The one long test: a program started by a key press (here quibo-send
// --launch) ends itself about 60 s after the last activity while nothing is
// loaded, and saves its state on the way out.
TEST_F(PlayerTest, LaunchedProgramQuitsWhenIdle)
{
	// The launched program inherits quibo-send's output: a file, not a pipe
	// that would stay open as long as the program runs.
	int status;
	Shell(BuildPath("bin/quibo-send") + " --launch next >>'" + (fFolder / "launch.log") + "' 2>&1",
	      &status);
	ASSERT_EQ(status, 0) << ReadFile(fFolder / "launch.log");
	ASSERT_TRUE(Eventually([] { return MessageText() == "playlist is empty"; }, 10000));
	auto start = std::chrono::steady_clock::now();
	std::string settings = fFolder / "config/QuiboKeyboardPlayer/state";
	EXPECT_FALSE(std::filesystem::exists(settings));

	// Pulses come every 15 s, so the end falls 60 to 75 s after the command.
	ASSERT_TRUE(Eventually([] { return !BMessenger(kPlayerSignature).IsValid(); }, 100000));
	double seconds =
	        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	EXPECT_GT(seconds, 55);
	EXPECT_LT(seconds, 90);
	EXPECT_TRUE(std::filesystem::exists(settings));
}

} // namespace
