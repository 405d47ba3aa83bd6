// The player program while the storage of the entries it reaches stalls or
// fails, on a real FUSE mirror (quibo-stall-fs) with the real sound server
// and session bus: navigation onto a stalled file or playlist file leaves
// the keys, the desktop interface and the windows answering, a second 'next'
// is heard, and nothing is lost once the storage is quick again; read
// errors pass entries and keep them; a quit ends at once whatever the
// storage does, and a launch sent meanwhile plays.
#include "PlayerFixture.h"
#include "StallFs.h"
#include "app/Message.h"

#include <csignal>
#include <filesystem>

namespace quibo::e2e
{
namespace
{

using quibo::testing::StallFs;
using Clock = std::chrono::steady_clock;

// Far longer than any deadline below: what answers does not wait for it.
constexpr bigtime_t kStall = 10000000;
constexpr bigtime_t kLongStall = 60000000;

double MsSince(Clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class StallTest : public PlayerTest
{
protected:
	void SetUp() override
	{
		PlayerTest::SetUp();
		if (IsSkipped())
			return;
		std::string why;
		if (!StallFs::Available(&why))
			GTEST_SKIP() << "no FUSE mount possible: " << why;
		MakeFolder(fFolder / "share");
		fShare = std::make_unique<StallFs>(fFolder / "share");
		ASSERT_TRUE(fShare->Mounted()) << fShare->Error();
	}

	void TearDown() override
	{
		if (fShare)
			fShare->Release();
		if (fPlayer && fPlayer->Running())
			StopPlayer();
		PlayerTest::TearDown();
		fShare.reset();
	}

	// A copy of a tone on the share; its path through the mirror.
	std::string Shared(int tone, const std::string& name)
	{
		std::filesystem::copy_file(Tone(tone), fFolder / ("share/" + name));
		return fShare->Path(name);
	}

	// The saved playlist's entries and current file, by name, after a quit.
	std::pair<std::vector<std::string>, std::string> Saved()
	{
		std::string data = ReadFile(fFolder / "config/QuiboKeyboardPlayer/state");
		BMessage state;
		std::vector<std::string> names;
		std::string current;
		if (state.Unflatten(data.data(), data.size()) != B_OK)
			return {names, current};
		entry_ref ref;
		for (int32 i = 0; state.FindRef("refs", i, &ref) == B_OK; i++)
			names.push_back(ref.name);
		if (state.FindRef("currentRef", &ref) == B_OK)
			current = ref.name;
		return {names, current};
	}

	// Answered within the deadline, and how long it took (-1: not).
	double VolumeAnswer()
	{
		auto start = Clock::now();
		int status = -1;
		Send("vold", &status);
		return status == 0 ? MsSince(start) : -1;
	}

	std::string PlaybackStatus(double* took)
	{
		auto start = Clock::now();
		std::string answer =
		        Shell("timeout 5 dbus-send --session --print-reply "
		              "--dest=org.mpris.MediaPlayer2.QuiboKeyboardPlayer /org/mpris/MediaPlayer2 "
		              "org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player "
		              "string:PlaybackStatus 2>&1");
		*took = MsSince(start);
		return answer;
	}

	std::unique_ptr<StallFs> fShare;
};

struct StalledEntry {
	const char* name;
	bool playlist; // a playlist file on the share naming a local tone
};

class StalledNextTest : public StallTest, public ::testing::WithParamInterface<StalledEntry>
{
};

// 'next' onto an entry whose reads stall: the volume keys and MPRIS answer,
// the window names the entry, a second 'next' to a local file is heard; once
// the storage is quick, the stalled entry is still there and plays.
TEST_P(StalledNextTest, EverythingAnswersAndASecondNextIsHeard)
{
	const StalledEntry& c = GetParam();
	std::string stalledName = c.playlist ? "slow.m3u" : "slow.mp3";
	std::string stalled;
	if (c.playlist) {
		WriteText(fFolder / "share/slow.m3u", Tone(3) + "\n");
		stalled = fShare->Path(stalledName);
	} else {
		stalled = Shared(3, stalledName);
	}
	Record();
	StartPlayer({Tone(0), stalled, Tone(2)});
	ASSERT_TRUE(fRecorder->WaitForTone(kPitch[0], 5000));
	ASSERT_TRUE(fShare->Block(kStall, stalledName));

	Command("next");
	ASSERT_TRUE(fShare->WaitForStalledReads(1, 5000000));
	// The old file goes quiet while its successor is looked for.
	EXPECT_TRUE(fRecorder->WaitForSilence(2000));
	double volume = VolumeAnswer();
	double took = -1;
	std::string status = PlaybackStatus(&took);
	printf("while the look stalls: vold answered in %.1f ms, PlaybackStatus in %.1f ms\n", volume,
	       took);
	EXPECT_GE(volume, 0);
	EXPECT_LT(volume, 2000);
	EXPECT_NE(status.find("\"Playing\""), std::string::npos) << status;
	EXPECT_LT(took, 2000);
	EXPECT_TRUE(Eventually([&] { return StatusTitle() == stalledName; }, 3000))
	        << "the window shows \"" << StatusTitle() << "\"";

	Command("next");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[2], 3000));
	EXPECT_EQ(fShare->StalledReads() > 0, true);

	// Quick again: the entry is where it was, and plays when reached.
	ASSERT_TRUE(fShare->Release());
	Command("prev");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[3], 5000));
	StopPlayer();
	auto [entries, current] = Saved();
	if (c.playlist)
		EXPECT_EQ(entries, (std::vector<std::string>{"tone0.mp3", "tone3.mp3", "tone2.mp3"}));
	else
		EXPECT_EQ(entries, (std::vector<std::string>{"tone0.mp3", stalledName, "tone2.mp3"}));
	EXPECT_EQ(current, c.playlist ? "tone3.mp3" : stalledName);
}

const StalledEntry kStalledEntries[] = {{"audio_file", false}, {"playlist_file", true}};

INSTANTIATE_TEST_SUITE_P(All, StalledNextTest, ::testing::ValuesIn(kStalledEntries),
                         [](const ::testing::TestParamInfo<StalledEntry>& info) {
	                         return std::string(info.param.name);
                         });

// Reads that fail while navigation passes two entries: both are passed and
// kept; once the reads are good, they play.
TEST_F(StallTest, ReadErrorsPassEntriesAndKeepThem)
{
	std::string first = Shared(1, "bad1.mp3"), second = Shared(3, "bad2.mp3");
	Record();
	StartPlayer({Tone(0), first, second, Tone(2)});
	ASSERT_TRUE(fRecorder->WaitForTone(kPitch[0], 5000));
	ASSERT_TRUE(fShare->FailReads());
	Command("next");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[2], 5000));
	EXPECT_GT(fShare->FailedReads(), 0);

	ASSERT_TRUE(fShare->Release());
	Command("prev");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[3], 5000));
	Command("prev");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[1], 5000));
	StopPlayer();
	EXPECT_EQ(Saved().first,
	          (std::vector<std::string>{"tone0.mp3", "bad1.mp3", "bad2.mp3", "tone2.mp3"}));
}

struct QuitWay {
	const char* name;
	bool signal; // SIGTERM, else the quit request
};

class StalledQuitTest : public StallTest, public ::testing::WithParamInterface<QuitWay>
{
};

// A quit while every read of the share stalls 60 s, the playing file and
// the entry 'next' reached among them: the state is saved and the process
// is gone at once; a launch sent during that quit plays its file.
TEST_P(StalledQuitTest, EndsAtOnceAndALaunchMeanwhilePlays)
{
	std::string playing = Shared(0, "playing.mp3"), next = Shared(1, "next.mp3");
	Record();
	StartPlayer({playing, next});
	ASSERT_TRUE(fRecorder->WaitForTone(kPitch[0], 5000));
	ASSERT_TRUE(fShare->Block(kLongStall));
	Command("next");
	ASSERT_TRUE(fShare->WaitForStalledReads(1, 5000000));

	auto start = Clock::now();
	if (GetParam().signal)
		kill(fPlayer->Id(), SIGTERM);
	else
		Send("--code _QRQ");
	Process launch({BuildPath("bin/QuiboKeyboardPlayer"), Tone(2)}, fFolder / "launch.log");
	EXPECT_EQ(fPlayer->Wait(5000), 0) << ReadFile(fFolder / "player.log");
	printf("quit while reads stall: gone after %.0f ms\n", MsSince(start));
	fPlayer.reset();
	auto [entries, current] = Saved();
	EXPECT_EQ(entries, (std::vector<std::string>{"playing.mp3", "next.mp3"}));
	EXPECT_EQ(current, "next.mp3");

	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[2], 15000)) << ReadFile(fFolder / "launch.log");
	Send("--code _QRQ");
	EXPECT_EQ(launch.Wait(10000), 0) << ReadFile(fFolder / "launch.log");
}

const QuitWay kQuitWays[] = {{"quit_request", false}, {"sigterm", true}};

INSTANTIATE_TEST_SUITE_P(All, StalledQuitTest, ::testing::ValuesIn(kQuitWays),
                         [](const ::testing::TestParamInfo<QuitWay>& info) {
	                         return std::string(info.param.name);
                         });

} // namespace
} // namespace quibo::e2e
