// QuiboApp's handlers in-process: a real player on generated WAV files, the
// real playlist, headless windows.
#include "AppHarness.h"
#include "HeadlessEnvironment.h"
#include "QuiboPlayList.h"
#include "app/Messenger.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace quibo::test;

namespace
{

// Each test sends commands or hand-made player messages to an application running on its own
// thread, then compares the player's status, the current file, the playlist and the shown text or
// title with what is expected. The fixture generates the audio files and starts the application.
// Open and the harness's Send return only after the application and player have settled, so the
// checks after them need no waiting. Tests that post through a BMessenger directly must call
// Settle themselves. These constants serve both as commands sent and as statuses compared: kPlay
// is the play command in a Send and the playing status in a check.
const uint32 kPlay = FourCC("play");
const uint32 kPause = FourCC("paus");
const uint32 kEmpty = FourCC("emty");

class CommandsTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// Comes before the harness is built, because the harness's constructor already creates the
		// QuiboApp.
		IsolateEnvironment(fFolder);
		MakeFolder(fFolder / "music");
		fApp = std::make_unique<AppHarness>();
		fApp->Run();
	}

	// The index alone decides the file name, so a second call with the same index writes the same
	// path again. Callers keep their ranges apart: Tracks counts from 0, the playlist case of
	// OpenTest uses 100 to 111.
	std::string Audio(int index, int milliseconds = 20000)
	{
		std::string path = fFolder / ("music/track" + std::to_string(index) + ".wav");
		WriteWav(path, milliseconds, 300 + 100 * index);
		return path;
	}

	std::vector<std::string> Tracks(int count, int milliseconds = 20000)
	{
		std::vector<std::string> paths;
		for (int i = 0; i < count; i++)
			paths.push_back(Audio(i, milliseconds));
		return paths;
	}

	void Open(const std::vector<std::string>& paths)
	{
		BMessage refs = RefsMessage(paths);
		fApp->Send(&refs);
	}

	// Members are destroyed in reverse order, so fApp below stops and destroys the application
	// before this folder's destructor runs. Keep fFolder declared first.
	TempFolder fFolder;
	std::unique_ptr<AppHarness> fApp;
};

// What opening files shows, plays and leaves in the playlist, opened while
// a list of two plays: files of which one plays replace it; when none
// plays, the list, what plays and the saved state stay as they were.
struct OpenCase {
	const char* name;
	const char* kinds; // a audio, t text, d folder, p playlist of 12, n playlist of a text file
	const char* text;
	bool replaces;
	size_t entries;
};

const OpenCase kOpenCases[] = {
        {"ThreeAudioFiles", "aaa", "3 files loaded", true, 3},
        {"OneAudioFile", "a", "1 file loaded", true, 1},
        {"TextThenAudio", "ta", "2 files loaded", true, 1},
        {"OneTextFile", "t", "no files loaded", false, 2},
        {"OneFolder", "d", "no files loaded", false, 2},
        {"ThreeTextFiles", "ttt", "no files loaded", false, 2},
        {"PlaylistOfTwelve", "p", "12 files loaded", true, 12},
        {"PlaylistOfANonAudioFile", "n", "no files loaded", false, 2},
        {"NoRefs", "", "no files loaded", false, 2},
};

class OpenTest : public CommandsTest, public testing::WithParamInterface<OpenCase>
{
};

TEST_P(OpenTest, ShowsCountAndPlaysFirstPlayable)
{
	const std::vector<std::string> before = {Audio(50), Audio(51)};
	Open(before);
	fApp->Send(FourCC("next"));
	ASSERT_EQ(fApp->PlayerStatus(), kPlay);
	std::vector<std::string> paths;
	int n = 0;
	for (const char* kind = GetParam().kinds; *kind; kind++, n++) {
		std::string path = fFolder / ("item" + std::to_string(n));
		switch (*kind) {
		case 'a':
			path = Audio(n);
			break;
		case 't':
			WriteText(path + ".txt", "not audio\n");
			path += ".txt";
			break;
		case 'd':
			MakeFolder(path);
			break;
		case 'p': {
			std::string list;
			for (int i = 0; i < 12; i++)
				list += Audio(100 + i, 5000) + "\n";
			WriteText(path + ".m3u", list);
			path += ".m3u";
			break;
		}
		case 'n':
			WriteText(fFolder / "music/notes.txt", "not audio\n");
			WriteText(path + ".m3u", fFolder / "music/notes.txt\n");
			path += ".m3u";
			break;
		}
		paths.push_back(path);
	}
	Open(paths);

	EXPECT_EQ(fApp->Text(), GetParam().text);
	EXPECT_EQ(fApp->PlayerStatus(), kPlay);
	EXPECT_EQ(fApp->Entries().size(), GetParam().entries);
	const entry_ref current = fApp->Current();
	if (GetParam().replaces) {
		EXPECT_EQ(current, fApp->Entries().front());
	} else {
		EXPECT_EQ(PathOf(current), before[1]);
		EXPECT_EQ(fApp->Entries(), (std::vector<entry_ref>{RefFor(before[0]), RefFor(before[1])}));
	}
	// What the end saves.
	const std::vector<entry_ref> entries = fApp->Entries();
	fApp->Stop();
	const std::string data = ReadFile(fFolder / "config/QuiboKeyboardPlayer/state");
	BMessage saved;
	ASSERT_EQ(saved.Unflatten(data.data(), data.size()), B_OK);
	entry_ref ref;
	std::vector<entry_ref> refs;
	for (int32 i = 0; saved.FindRef("refs", i, &ref) == B_OK; i++)
		refs.push_back(ref);
	EXPECT_EQ(refs, entries);
	EXPECT_EQ(saved.FindRef("currentRef", &ref), B_OK);
	EXPECT_EQ(ref, current);
}

INSTANTIATE_TEST_SUITE_P(Refs, OpenTest, testing::ValuesIn(kOpenCases),
                         [](const testing::TestParamInfo<OpenCase>& info) {
	                         // The name becomes part of the test's name, so it must be unique in
	                         // the table and made of letters and digits.
	                         return std::string(info.param.name);
                         });

// Navigation through three playing files, then while paused.
TEST_F(CommandsTest, NavigationMovesWithoutWrapping)
{
	std::vector<std::string> tracks = Tracks(3);
	Open(tracks);
	ASSERT_EQ(fApp->PlayerStatus(), kPlay);

	struct Step {
		const char* code;
		int current;
		uint32 status;
	};
	// The rows run in order on one application, each starting where the one before ended. "next"
	// at track 2 and "prev" at track 0 stay put. After "play" pauses track 0, the first "next"
	// chooses track 1 but leaves the player empty, the second only moves the choice to track 2,
	// and "play" then starts that one.
	const Step steps[] = {
	        {"next", 1, kPlay}, {"next", 2, kPlay},  {"next", 2, kPlay},  {"prev", 1, kPlay},
	        {"frst", 0, kPlay}, {"prev", 0, kPlay},  {"last", 2, kPlay},  {"frst", 0, kPlay},
	        {"frst", 0, kPlay}, {"play", 0, kPause}, {"next", 1, kEmpty}, {"next", 2, kEmpty},
	        {"play", 2, kPlay},
	};
	for (const Step& step : steps) {
		SCOPED_TRACE(step.code);
		fApp->Send(Code(step.code));
		EXPECT_EQ(PathOf(fApp->Current()), tracks[size_t(step.current)]);
		EXPECT_EQ(fApp->PlayerStatus(), step.status);
	}
}

TEST_F(CommandsTest, PlayPausesAndResumes)
{
	Open(Tracks(2));
	fApp->Send(kPlay);
	EXPECT_EQ(fApp->PlayerStatus(), kPause);
	fApp->Send(kPlay);
	EXPECT_EQ(fApp->PlayerStatus(), kPlay);
}

TEST_F(CommandsTest, StopKeepsPlaylistAndPlayRestartsCurrent)
{
	std::vector<std::string> tracks = Tracks(3);
	Open(tracks);
	// Moves off the first track, so that a restart of the current file can be told from a restart
	// of the playlist.
	fApp->Send(FourCC("next"));
	fApp->Send(FourCC("stop"));
	EXPECT_EQ(fApp->PlayerStatus(), kEmpty);
	EXPECT_EQ(fApp->Entries().size(), 3u);
	EXPECT_EQ(PathOf(fApp->Current()), tracks[1]);

	fApp->Send(kPlay);
	EXPECT_EQ(fApp->PlayerStatus(), kPlay);
	EXPECT_EQ(PathOf(fApp->Current()), tracks[1]);
}

TEST_F(CommandsTest, EmptyPlaylistTexts)
{
	struct TextCase {
		const char* code;
		const char* text;
	};
	// No file manager runs, so the selection adds nothing.
	const TextCase cases[] = {
	        {"next", "playlist is empty"}, {"prev", "playlist is empty"},
	        {"frst", "playlist is empty"}, {"last", "playlist is empty"},
	        {"stop", "no file"},           {"play", "no file"},
	        {"psel", "no file"},           {"asel", "no files selected"},
	        {"rand", "playlist shuffled"}, {"ejct", "eject"},
	};
	for (const TextCase& c : cases) {
		SCOPED_TRACE(c.code);
		fApp->Send(Code(c.code));
		EXPECT_EQ(fApp->Text(), c.text);
		EXPECT_EQ(fApp->PlayerStatus(), kEmpty);
	}
}

TEST_F(CommandsTest, EjectEmptiesPlaylistAndKeepsCurrent)
{
	std::vector<std::string> tracks = Tracks(2);
	Open(tracks);
	fApp->Send(FourCC("ejct"));
	EXPECT_EQ(fApp->Text(), "eject");
	EXPECT_EQ(fApp->PlayerStatus(), kEmpty);
	EXPECT_TRUE(fApp->Entries().empty());
	// The current file is held apart from the list: it still names track 0, which the playlist no
	// longer contains.
	EXPECT_EQ(PathOf(fApp->Current()), tracks[0]);
}

TEST_F(CommandsTest, ShuffleKeepsEntriesAndPlayback)
{
	std::vector<std::string> tracks = Tracks(8, 3000);
	Open(tracks);
	entry_ref current = fApp->Current();
	std::vector<entry_ref> before = fApp->Entries();
	bool moved = false;
	// A shuffle can by chance give the old order back, so one unchanged result proves nothing; up
	// to five tries are made.
	for (int i = 0; i < 5 && !moved; i++) {
		fApp->Send(FourCC("rand"));
		moved = fApp->Entries() != before;
	}
	EXPECT_TRUE(moved);
	EXPECT_EQ(fApp->Text(), "playlist shuffled");
	std::vector<entry_ref> after = fApp->Entries();
	// Sorting both lists removes the order, leaving a check that no entry was lost, added or
	// doubled. It must follow the loop, which needs the original order in before.
	std::sort(before.begin(), before.end());
	std::sort(after.begin(), after.end());
	EXPECT_EQ(after, before);
	EXPECT_EQ(fApp->Current(), current);
	EXPECT_EQ(fApp->PlayerStatus(), kPlay);
}

// The end-of-file notice, as the player would send it: with the tag of the
// load that the application follows, or of one it has replaced.
TEST_F(CommandsTest, EndOfFileFollowsPlaylist)
{
	std::vector<std::string> tracks = Tracks(3);
	std::string outsider = Audio(9);
	Open(tracks);

	struct EndCase {
		const char* ended; // "" for a notice without "ref"
		bool followed;
		const char* text;
		int playing; // index of the file then current and playing, -1 none
	};
	// Each row builds on the file the last one left playing. A followed end of track 0 starts
	// track 1, and the same notice with an older tag changes nothing. The outsider is not in the
	// playlist, so its end leads to the first track.
	const EndCase cases[] = {
	        {"0", true, "3 files loaded", 1},   {"0", false, "3 files loaded", 1},
	        {"1", true, "3 files loaded", 2},   {"9", true, "3 files loaded", 0},
	        {"", true, "3 files loaded", 0},    {"2", false, "3 files loaded", 0},
	        {"2", true, "end of playlist", -1},
	};
	for (const EndCase& c : cases) {
		SCOPED_TRACE(std::string(c.ended) + (c.followed ? " followed" : " replaced"));
		BMessage notice(FourCC("eofn"));
		notice.AddInt64("length", 1000);
		if (*c.ended) {
			int index = atoi(c.ended);
			entry_ref ref = RefFor(index == 9 ? outsider : tracks[size_t(index)]);
			notice.AddRef("ref", &ref);
		}
		// Read anew for each row, because a followed notice can make the application load another
		// file and follow that load instead.
		int64 followed = fApp->App()->FollowedLoad();
		notice.AddInt64("tag", c.followed ? followed : followed - 1);
		fApp->Send(&notice);
		EXPECT_EQ(fApp->Text(), c.text);
		if (c.playing < 0) {
			EXPECT_EQ(fApp->PlayerStatus(), kEmpty);
			// Reaching the end of the playlist leaves the current file alone. The notice names
			// track 2, but the earlier rows had left track 0 current, and it stays so.
			EXPECT_EQ(PathOf(fApp->Current()), tracks[0]);
		} else {
			EXPECT_EQ(fApp->PlayerStatus(), kPlay);
			EXPECT_EQ(PathOf(fApp->Current()), tracks[size_t(c.playing)]);
		}
	}
}

// Commands that come faster than the player's reports: the reports of the
// loads that 'prev' replaced and 'stop' ended arrive after 'frst' has
// chosen the first file, and must not take the current file back.
TEST_F(CommandsTest, QuickCommandsKeepTheFileTheyChose)
{
	std::vector<std::string> tracks = Tracks(20);
	Open(tracks);
	ASSERT_EQ(fApp->PlayerStatus(), kPlay);
	BMessenger app(fApp->App());
	// Posted without settling in between, so that the commands overtake the reports. "last"
	// chooses track 19, "prev" track 18, "stop" unloads it, and "frst" chooses track 0 without
	// starting it, which is why the player is still empty after the "next" below.
	for (const char* code : {"last", "prev", "stop", "frst"})
		app.SendMessage(Code(code));
	fApp->Settle();
	EXPECT_EQ(PathOf(fApp->Current()), tracks[0]);
	EXPECT_EQ(fApp->Title(), "track0.wav");
	fApp->Send(FourCC("next"));
	EXPECT_EQ(PathOf(fApp->Current()), tracks[1]);
	EXPECT_EQ(fApp->Title(), "track1.wav");
	EXPECT_EQ(fApp->PlayerStatus(), kEmpty);
}

// The seek keys move 10 s on or back inside the file, show where it is
// now, stop at the start and go to the next file past the end.
TEST_F(CommandsTest, SeekKeysMoveTenSecondsAndShowThePosition)
{
	std::vector<std::string> tracks = Tracks(2, 35000);
	Open(tracks);
	ASSERT_EQ(fApp->PlayerStatus(), kPlay);
	struct Step {
		const char* code;
		int64 from, to; // seconds the position lands in, from and before to
		const char* title;
		int current;
	};
	// Files play on between the rows, so each position may lie up to a second past the exact step.
	// That drift carries over from row to row until the fifth, where going back from just after 0
	// s stops at the start. From 30 s, another 10 s would pass the 35 s length, so the last row
	// lands in track 1, whose title shows no position.
	const Step steps[] = {
	        {"skfw", 10, 11, "track0.wav \u00b7 0:10 / 0:35", 0},
	        {"skfw", 20, 21, "track0.wav \u00b7 0:20 / 0:35", 0},
	        {"skbk", 10, 11, "track0.wav \u00b7 0:10 / 0:35", 0},
	        {"skbk", 0, 1, "track0.wav \u00b7 0:00 / 0:35", 0},
	        {"skbk", 0, 1, "track0.wav \u00b7 0:00 / 0:35", 0},
	        {"skfw", 10, 11, "track0.wav \u00b7 0:10 / 0:35", 0},
	        {"skfw", 20, 21, "track0.wav \u00b7 0:20 / 0:35", 0},
	        {"skfw", 30, 31, "track0.wav \u00b7 0:30 / 0:35", 0},
	        {"skfw", 0, 1, "track1.wav", 1},
	};
	for (const Step& step : steps) {
		SCOPED_TRACE(std::string(step.code) + " to " + step.title);
		fApp->Send(Code(step.code));
		// Read once, so that both bounds are tested against the same position of a moving player.
		const int64 time = fApp->PlayerTime();
		EXPECT_GE(time, step.from * 1000000);
		EXPECT_LT(time, step.to * 1000000);
		EXPECT_EQ(fApp->Title(), step.title);
		EXPECT_EQ(PathOf(fApp->Current()), tracks[size_t(step.current)]);
		EXPECT_EQ(fApp->PlayerStatus(), kPlay);
	}
	// Nothing to move in while stopped: no file, no text.
	fApp->Send(FourCC("stop"));
	fApp->Send(Code("skfw"));
	EXPECT_EQ(fApp->PlayerStatus(), kEmpty);
	// Without a file the reply carries no time, and the harness's initial -1 remains.
	EXPECT_EQ(fApp->PlayerTime(), -1);
}

TEST_F(CommandsTest, NextFileStartsAtTheEndOfOne)
{
	std::vector<std::string> tracks = Tracks(2, 300);
	Open(tracks);
	EXPECT_TRUE(WaitUntil([&] { return fApp->Text() == "end of playlist"; }));
	// The text can appear while other messages are still on their way, so the player's status is
	// read only after settling.
	fApp->Settle();
	EXPECT_EQ(fApp->PlayerStatus(), kEmpty);
	EXPECT_EQ(PathOf(fApp->Current()), tracks[1]);
}

TEST_F(CommandsTest, LaunchMessageArmsPulseAndRunsItsCommand)
{
	std::vector<std::string> tracks = Tracks(2);
	Open(tracks);
	EXPECT_EQ(fApp->App()->PulseRate(), 0);

	BMessage bare(FourCC("lado"));
	fApp->Send(&bare);
	// A launch message sets the pulse rate even without a command inside: 15 s, in microseconds.
	EXPECT_EQ(fApp->App()->PulseRate(), 15000000);
	EXPECT_EQ(PathOf(fApp->Current()), tracks[0]);

	BMessage launch(FourCC("lado")), next(FourCC("next"));
	launch.AddMessage("msg", &next);
	fApp->Send(&launch);
	EXPECT_EQ(PathOf(fApp->Current()), tracks[1]);
}

// A status report names the current file only when it comes from the load
// that the application follows: its latest, not yet stopped or moved from.
TEST_F(CommandsTest, StatusReportSetsCurrentOnlyForTheFollowedLoad)
{
	std::vector<std::string> tracks = Tracks(3);
	Open(tracks);
	const int64 followed = fApp->App()->FollowedLoad();
	// 0 is the tag of an untagged load, so the cases below need a followed load with a real tag.
	ASSERT_NE(followed, 0);

	struct ReportCase {
		const char* name;
		const char* before; // a command sent first, or ""
		int ref;            // index of the track named, -1 none
		int64 tag;          // -1: no tag
		int current;
	};
	// Only the first row may move the current file, from track 0 to track 1. The later ones name
	// track 2 or no file and must leave track 1 current. The last carries the same tag as the
	// first, but "stop" has ended the following of that load.
	const ReportCase cases[] = {
	        {"FollowedLoad", "", 1, followed, 1},     {"NoRef", "", -1, followed, 1},
	        {"ReplacedLoad", "", 2, followed - 1, 1}, {"Untagged", "", 2, -1, 1},
	        {"AfterStop", "stop", 2, followed, 1},
	};
	for (const ReportCase& c : cases) {
		SCOPED_TRACE(c.name);
		if (*c.before)
			fApp->Send(Code(c.before));
		BMessage report(FourCC("stan"));
		report.AddInt32("status", int32(kPlay));
		report.AddBool("ended", false);
		if (c.ref >= 0) {
			entry_ref ref = RefFor(tracks[size_t(c.ref)]);
			report.AddRef("ref", &ref);
		}
		if (c.tag >= 0)
			report.AddInt64("tag", c.tag);
		fApp->Send(&report);
		EXPECT_EQ(PathOf(fApp->Current()), tracks[size_t(c.current)]);
	}
}

TEST_F(CommandsTest, ThousandCommandsLeaveItAnswering)
{
	Open(Tracks(3, 5000));
	// "stan" is the player's status report, sent here without its fields, so the application must
	// also cope with an empty one. The loop sends each of the eight codes 125 times.
	const char* codes[] = {"next", "prev", "play", "rand", "frst", "last", "stop", "stan"};
	BMessenger app(fApp->App());
	for (int i = 0; i < 1000; i++)
		app.SendMessage(Code(codes[i % 8]));
	fApp->Settle();
	fApp->Send(FourCC("rand"));
	EXPECT_EQ(fApp->Text(), "playlist shuffled");
	// The order is unknown after so many shuffles, so only the number of entries is compared.
	EXPECT_EQ(fApp->Entries().size(), 3u);
}

} // namespace

namespace
{

// The end of the list with each repeat mode, as 'rept' steps it: off ends
// the playlist, the list goes on at its first file, one plays the file
// that ended again; the play status window names the mode.
TEST_F(CommandsTest, RepeatModesAtTheEndOfTheList)
{
	const std::vector<std::string> tracks = Tracks(2, 300);
	Open(tracks);
	fApp->Send(Code("rept"));
	EXPECT_EQ(fApp->Title(), "track0.wav \u00b7 repeat list");
	// On from the last file to the first, and on again.
	EXPECT_TRUE(WaitUntil([&] { return PathOf(fApp->Current()) == tracks[1]; }));
	EXPECT_TRUE(WaitUntil([&] { return PathOf(fApp->Current()) == tracks[0]; }));
	EXPECT_TRUE(WaitUntil([&] { return PathOf(fApp->Current()) == tracks[1]; }));
	EXPECT_NE(fApp->Text(), "end of playlist");

	fApp->Send(Code("rept"));
	EXPECT_NE(fApp->Title().find(" \u00b7 repeat one"), std::string::npos) << fApp->Title();
	const entry_ref again = fApp->Current();
	auto followed = [&] {
		fApp->Settle();
		// Under the application's lock: the files keep ending meanwhile.
		if (!fApp->App()->Lock())
			return int64(-1);
		const int64 load = fApp->App()->FollowedLoad();
		fApp->App()->Unlock();
		return load;
	};
	const int64 from = followed();
	// The same file, loaded again each time it ends.
	EXPECT_TRUE(WaitUntil([&] { return followed() >= from + 3; }));
	EXPECT_EQ(fApp->Current(), again);
	EXPECT_EQ(fApp->PlayerStatus(), kPlay);

	fApp->Send(Code("rept"));
	EXPECT_EQ(fApp->Title(), PathOf(again).substr(PathOf(again).rfind('/') + 1));
	EXPECT_TRUE(WaitUntil([&] { return fApp->Text() == "end of playlist"; }));
	fApp->Settle();
	EXPECT_EQ(fApp->PlayerStatus(), kEmpty);
	EXPECT_EQ(PathOf(fApp->Current()), tracks[1]);
}

// Shuffle mode by its code: 'next' plays every file once, 'prev' goes back
// through them in the order played, and turning it off keeps the current
// file and goes on in the list's order. With nothing to show the change is
// said in words.
TEST_F(CommandsTest, ShuffleModePlaysEveryFileOnceAndPrevGoesBack)
{
	fApp->Send(Code("shuf"));
	EXPECT_EQ(fApp->Text(), "shuffle on");
	fApp->Send(Code("shuf"));
	EXPECT_EQ(fApp->Text(), "shuffle off");

	const std::vector<std::string> tracks = Tracks(6);
	Open(tracks);
	fApp->Send(Code("shuf"));
	EXPECT_EQ(fApp->Title(), "track0.wav \u00b7 shuffle");
	std::vector<std::string> played = {PathOf(fApp->Current())};
	for (int i = 0; i < 5; i++) {
		fApp->Send(Code("next"));
		played.push_back(PathOf(fApp->Current()));
		EXPECT_EQ(fApp->PlayerStatus(), kPlay);
	}
	std::vector<std::string> sorted = played;
	std::sort(sorted.begin(), sorted.end());
	EXPECT_EQ(sorted, tracks);
	// The round is over: 'next' stays.
	fApp->Send(Code("next"));
	EXPECT_EQ(PathOf(fApp->Current()), played[5]);
	for (int i = 4; i >= 2; i--) {
		fApp->Send(Code("prev"));
		EXPECT_EQ(PathOf(fApp->Current()), played[size_t(i)]);
	}
	fApp->Send(Code("shuf"));
	const std::string current = played[2];
	EXPECT_EQ(PathOf(fApp->Current()), current);
	EXPECT_EQ(fApp->Title(), current.substr(current.rfind('/') + 1));
	fApp->Send(Code("next"));
	const auto at = std::find(tracks.begin(), tracks.end(), current);
	if (at + 1 != tracks.end())
		EXPECT_EQ(PathOf(fApp->Current()), *(at + 1));
	else
		EXPECT_EQ(PathOf(fApp->Current()), current);
}

} // namespace

namespace
{

// Files opened with --enqueue go at the end of the playlist, with --next
// right after the current file; what plays goes on, and the count is
// shown. Into an empty list they go as they are, and nothing starts.
TEST_F(CommandsTest, EnqueueAndNextAddWithoutReplacing)
{
	auto add = [&](const char* option, const std::vector<std::string>& paths) {
		BMessage refs = RefsMessage(paths);
		refs.AddString("options", option);
		fApp->Send(&refs);
	};
	const std::vector<std::string> tracks = Tracks(6);
	add("--enqueue", {tracks[0]});
	EXPECT_EQ(fApp->Text(), "1 file added");
	EXPECT_EQ(fApp->PlayerStatus(), kEmpty);
	fApp->Send(FourCC("play"));
	add("--enqueue", {tracks[1], tracks[2]});
	EXPECT_EQ(fApp->Text(), "2 files added");
	fApp->Send(FourCC("next"));
	ASSERT_EQ(PathOf(fApp->Current()), tracks[1]);
	add("--next", {tracks[3], tracks[4]});
	EXPECT_EQ(fApp->Text(), "2 files added");
	std::vector<std::string> order;
	for (const entry_ref& ref : fApp->Entries())
		order.push_back(PathOf(ref));
	EXPECT_EQ(order,
	          (std::vector<std::string>{tracks[0], tracks[1], tracks[3], tracks[4], tracks[2]}));
	EXPECT_EQ(PathOf(fApp->Current()), tracks[1]);
	EXPECT_EQ(fApp->PlayerStatus(), kPlay);
	fApp->Send(FourCC("next"));
	EXPECT_EQ(PathOf(fApp->Current()), tracks[3]);

	// One file alone is looked at: a text file adds nothing.
	WriteText(fFolder / "notes.txt", "not audio\n");
	add("--next", {fFolder / "notes.txt"});
	EXPECT_EQ(fApp->Text(), "no files added");
	EXPECT_EQ(fApp->Entries().size(), 5u);
}

// A file named where the command ran that is no file there is shown on
// screen; the list stays.
TEST_F(CommandsTest, FilesThatCannotBeOpenedAreShown)
{
	const std::vector<std::string> tracks = Tracks(2);
	Open(tracks);
	BMessage argv(B_ARGV_RECEIVED);
	for (const char* word : {"QuiboKeyboardPlayer", "--enqueue", "gone.mp3"})
		argv.AddString("argv", word);
	argv.AddInt32("argc", 3);
	fApp->Send(&argv);
	EXPECT_EQ(fApp->Text(), "cannot open gone.mp3");
	argv.AddString("argv", "--");
	argv.AddString("argv", "-odd.mp3");
	argv.AddString("argv", "third.mp3");
	fApp->Send(&argv);
	EXPECT_EQ(fApp->Text(), "cannot open gone.mp3 and 2 others");

	EXPECT_EQ(fApp->Entries().size(), 2u);
	EXPECT_EQ(fApp->PlayerStatus(), kPlay);
}

} // namespace
