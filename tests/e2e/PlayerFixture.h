// The fixture of the end-to-end tests of the player program: a private
// desktop environment, the player and the file manager stand-in started and
// ended by the test, the sink's monitor, and tone files made by ffmpeg, each
// of its own pitch, so that the monitor tells which one plays.
#pragma once

#include "Desktop.h"
#include "SinkState.h"
#include "app/Message.h"
#include "app/Messenger.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace quibo::e2e
{

using quibo::test::MakeFolder;
using quibo::test::ReadFile;
using quibo::test::TempFolder;
using quibo::test::WriteText;

inline const double kPitch[] = {400, 700, 1000, 1300, 1600};

inline bool Eventually(const std::function<bool()>& condition, int milliseconds = 5000)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
	while (!condition()) {
		if (std::chrono::steady_clock::now() > until)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(25));
	}
	return true;
}

class PlayerTest : public testing::Test
{
protected:
	void SetUp() override
	{
		std::string why;
		if (!DesktopAvailable(&why))
			GTEST_SKIP() << why;
		IsolateDesktop(fFolder);
		MakeFolder(fFolder / "music");
		fFound = std::make_unique<quibo::test::SinkState>();
		Shell("pactl set-sink-mute " + Sink() + " 0; pactl set-sink-volume " + Sink() + " 80%");
	}

	void TearDown() override
	{
		fPlayer.reset();
		fTracker.reset();
		fRecorder.reset();
		fFound.reset();
	}

	std::string Tone(int index, double seconds = 30)
	{
		std::string path = fFolder / ("music/tone" + std::to_string(index) + ".mp3");
		if (!std::filesystem::exists(path))
			MakeTone(path, kPitch[index], seconds);
		return path;
	}

	void StartPlayer(const std::vector<std::string>& files = {})
	{
		std::vector<std::string> argv = {BuildPath("bin/QuiboKeyboardPlayer")};
		argv.insert(argv.end(), files.begin(), files.end());
		fPlayer = std::make_unique<Process>(argv, fFolder / "player.log");
		ASSERT_TRUE(Eventually([] { return !MessageText().empty(); }))
		        << ReadFile(fFolder / "player.log");
	}

	void StopPlayer()
	{
		Send("--code _QRQ");
		EXPECT_EQ(fPlayer->Wait(10000), 0) << ReadFile(fFolder / "player.log");
		fPlayer.reset();
	}

	// The stand-in reads its description anew for every request, so a
	// running one only needs the file rewritten.
	void StartTracker(const std::string& description)
	{
		WriteText(fFolder / "tracker.txt", description);
		if (fTracker && fTracker->Running())
			return;
		std::string log = fFolder / ("tracker" + std::to_string(++fTrackerStarts) + ".log");
		fTracker = std::make_unique<Process>(
		        std::vector<std::string>{BuildPath("bin/quibo-fake-tracker"),
		                                 fFolder / "tracker.txt"},
		        log);
		ASSERT_TRUE(Eventually([&] { return ReadFile(log).find("ready") != std::string::npos; }))
		        << ReadFile(log);
	}

	void Record() { fRecorder = std::make_unique<Recorder>(fFolder / "monitor.raw"); }

	void Command(const char* code)
	{
		int status;
		std::string output = Send(code, &status);
		ASSERT_EQ(status, 0) << code << ": " << output;
	}

	bool ShowsText(const std::string& text, int milliseconds = 5000)
	{
		bool shown = Eventually([&] { return MessageText() == text; }, milliseconds);
		if (!shown)
			ADD_FAILURE() << "expected \"" << text << "\", shown \"" << MessageText() << "\"";
		return shown;
	}

	TempFolder fFolder;
	std::unique_ptr<Process> fPlayer, fTracker;
	std::unique_ptr<Recorder> fRecorder;
	std::unique_ptr<quibo::test::SinkState> fFound;
	int fTrackerStarts = 0;
};

} // namespace quibo::e2e
