// The play status window on the headless backend, registered with a
// stand-in player: the messages it takes and ignores, the symbols' pixels,
// the titles from file attributes, and the fatal registration failures.

#include "DisplayTestSupport.h"
#include "PlayStatusView.h"
#include "PlayStatusWindow.h"
#include "app/LooperPort.h"
#include "app/Message.h"
#include "interface/StringView.h"
#include "storage/Entry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/xattr.h>

using namespace displaytest;

namespace
{

// Feeds a PlayStatusWindow the two kinds of message it shows, and checks its symbol, title, frame
// and pixels afterwards. Status builds a message; Post hands it to the window as the application
// would, while FakePlayer's Report sends it by way of the registered watcher. Both return once the
// window has handled it, so a test may read the result at once, under the window's lock. The
// fixture makes a new player, window and file for a test, and the headless backend is chosen
// during static initialisation, before any of them exists.
const bool kHeadless = [] {
	setenv("QUIBO_HEADLESS", "1", 1);
	return true;
}();

constexpr rgb_color kGreen = {0, 255, 0, 255};
constexpr rgb_color kRed = {255, 0, 0, 255};
constexpr rgb_color kBlack = {0, 0, 0, 255};

const uint32 kPlay = FourCC("play");
const uint32 kPause = FourCC("paus");
const uint32 kEmpty = FourCC("emty");

entry_ref RefFor(const std::string& path)
{
	entry_ref ref;
	BEntry(path.c_str()).GetRef(&ref);
	return ref;
}

std::string MakeFile(const TempDir& dir, const char* name)
{
	std::string path = dir.Path() + "/" + name;
	// The stream is a temporary that closes at the end of the statement, so the file is complete
	// before its path is returned. The content does not matter: titles come from names, attributes
	// or messages.
	std::ofstream(path) << "not audio";
	return path;
}

class PlayStatus : public ::testing::Test
{
protected:
	void SetUp() override
	{
		fPlayer = new FakePlayer();
		// The player has to run before the window is made, because the window registers with it
		// while being constructed and treats a failure to do so as fatal.
		fPlayer->Run();
		fWindow = new PlayStatusWindow(fPlayer);
		fFile = MakeFile(fDir, "Song File.ogg");
	}
	void TearDown() override
	{
		// Quit is called with the lock held and deletes the looper, so neither pointer may be used
		// afterwards. The window goes first, while the player it is registered with still exists.
		fWindow->Lock();
		fWindow->Quit();
		fWindow = nullptr;
		fPlayer->Lock();
		fPlayer->Quit();
	}

	// Posts to the window (as the application does) and waits until handled.
	void Post(BMessage* message)
	{
		fWindow->PostMessage(message);
		// The image is thrown away; the call is made for its wait, which ends after the message
		// just posted has been handled.
		fWindow->_Image();
	}

	PlayModeView::PlayMode Mode()
	{
		Locked lock(fWindow);
		return fWindow->StatusView()->ModeView()->Mode();
	}

	std::string Title()
	{
		Locked lock(fWindow);
		// The string is copied before the lock is released, so a later change of the view's text
		// cannot reach the caller.
		return fWindow->StatusView()->TitleView()->Text();
	}

	void Hide()
	{
		fWindow->Hide();
		fWindow->_Image();
	}

	static BMessage Status(uint32 what, int32 status, const std::string* path = nullptr)
	{
		BMessage message(what);
		// A status of 0 leaves the field out altogether, which is how the tests build a message
		// without a status.
		if (status != 0)
			message.AddInt32("status", status);
		if (path) {
			entry_ref ref = RefFor(*path);
			message.AddRef("ref", &ref);
		}
		return message;
	}

	TempDir fDir;
	FakePlayer* fPlayer = nullptr;
	PlayStatusWindow* fWindow = nullptr;
	std::string fFile;
};

TEST_F(PlayStatus, RegistersItsViewAndIgnoresTheFirstEmptyReport)
{
	BLooper* looper = nullptr;
	// The watcher is the status view inside the window, not the window itself; the window is only
	// the looper that the view belongs to.
	EXPECT_EQ(fPlayer->Watcher().Target(&looper), fWindow->StatusView());
	EXPECT_EQ(looper, fWindow);
	// Waits for the 'emty' report that the player sends on registration. Without it the window
	// could still be hidden merely because the report had not arrived yet.
	fWindow->_Image();
	EXPECT_TRUE(fWindow->IsHidden());
	EXPECT_EQ(Mode(), PlayModeView::kStopped);
	EXPECT_EQ(Title(), "Should not see this");
	EXPECT_STREQ(fWindow->Title(), "PlayerStatus");
}

TEST_F(PlayStatus, MessagesItTakesAndThoseItIgnores)
{
	struct Case {
		const char* name;
		uint32 what;
		int32 status;
		bool ended;
		bool withRef;
		bool shown;
		// The rows share one window and their order matters: a row that is ignored expects the
		// mode left by the rows before it. "report playing" sets kPlaying, and the three ignored
		// reports after it must leave that in place.
		PlayModeView::PlayMode mode; // afterwards
	} cases[] = {
	        {"bogs empty with a file: stop", FourCC("bogs"), int32(kEmpty), false, true, true,
	         PlayModeView::kStopped},
	        {"report playing", FourCC("stan"), int32(kPlay), false, true, true,
	         PlayModeView::kPlaying},
	        {"report ended", FourCC("stan"), int32(kPause), true, true, false,
	         PlayModeView::kPlaying},
	        {"report empty with a file", FourCC("stan"), int32(kEmpty), false, true, false,
	         PlayModeView::kPlaying},
	        {"report of another status", FourCC("stan"), int32(FourCC("what")), false, true, false,
	         PlayModeView::kPlaying},
	        {"bogs paused", FourCC("bogs"), int32(kPause), false, false, true,
	         PlayModeView::kPaused},
	        {"bogs without fields", FourCC("bogs"), 0, false, false, true, PlayModeView::kPaused},
	        {"bogs of another status", FourCC("bogs"), int32(FourCC("what")), false, true, false,
	         PlayModeView::kPaused},
	};
	std::string other = MakeFile(fDir, "Other.ogg");
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Hidden again and given a known title, so that a visible window or a new title can only
		// come from this row's message.
		Hide();
		{
			// The lock ends with the block, since the window's thread needs it to handle the
			// message that is sent next.
			Locked lock(fWindow);
			fWindow->StatusView()->TitleView()->SetText("before");
		}
		BMessage message = Status(c.what, c.status, c.withRef ? &other : nullptr);
		if (c.ended)
			message.AddBool("ended", true);
		else if (c.what == FourCC("stan"))
			message.AddBool("ended", false);
		if (c.what == FourCC("stan"))
			fPlayer->Report(&message);
		else
			Post(&message);
		EXPECT_EQ(!fWindow->IsHidden(), c.shown);
		EXPECT_EQ(Mode(), c.mode);
		// The title changes only when the message is accepted and names a file. "bogs paused"
		// shows the window without a file and keeps "before"; "report ended" names one but is
		// ignored.
		EXPECT_EQ(Title(), c.shown && c.withRef ? "Other.ogg" : "before");
	}
}

// After a seek the application adds the position reached and the length;
// a player's report that carries a time never shows one, and the next
// plain show drops it.
TEST_F(PlayStatus, AfterASeekThePositionFollowsTheTitle)
{
	struct Case {
		uint32 what;
		// Both are in microseconds and are cut, not rounded, to whole seconds: 83000000 is 83 s,
		// shown as 1:23, and 59999999 is 0:59. From an hour on there is an hours part, so 3723 s
		// is 1:02:03. A length of 0 or none drops the part after the slash, and a length without a
		// time shows nothing.
		int64 time, length; // -1: not in the message
		const char* title;
	} cases[] = {
	        {FourCC("bogs"), 83000000, 296000000, "Song File.ogg \u00b7 1:23 / 4:56"},
	        {FourCC("bogs"), 0, 59999999, "Song File.ogg \u00b7 0:00 / 0:59"},
	        {FourCC("bogs"), 3723000000, 7200000000, "Song File.ogg \u00b7 1:02:03 / 2:00:00"},
	        {FourCC("bogs"), 61000000, 0, "Song File.ogg \u00b7 1:01"}, // length unknown
	        {FourCC("bogs"), 61000000, -1, "Song File.ogg \u00b7 1:01"},
	        {FourCC("bogs"), -1, 296000000, "Song File.ogg"},
	        {FourCC("stan"), 83000000, 296000000, "Song File.ogg"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.title);
		// The seek messages carry no status, while the player's report needs 'play' to be accepted
		// at all.
		BMessage message = Status(c.what, c.what == FourCC("stan") ? int32(kPlay) : 0, &fFile);
		if (c.time >= 0)
			message.AddInt64("time", c.time);
		if (c.length >= 0)
			message.AddInt64("length", c.length);
		if (c.what == FourCC("stan")) {
			message.AddBool("ended", false);
			fPlayer->Report(&message);
		} else {
			Post(&message);
		}
		EXPECT_EQ(Title(), c.title);
		EXPECT_FALSE(fWindow->IsHidden());
	}
}

TEST_F(PlayStatus, WiderTitleWidensAndRecentresTheWindow)
{
	std::string longer = MakeFile(fDir, "A considerably longer file name.ogg");
	BMessage first = Status(FourCC("bogs"), int32(kPlay), &fFile);
	Post(&first);
	BRect narrow;
	{
		// Released before the second Post, which waits for the window's thread.
		Locked lock(fWindow);
		narrow = fWindow->Frame();
	}
	BMessage second = Status(FourCC("bogs"), int32(kPlay), &longer);
	Post(&second);
	Locked lock(fWindow);
	BRect wide = fWindow->Frame();
	EXPECT_GT(wide.Width(), narrow.Width() + 50);
	// With a width of 220 the left edge is (1023 - 220) * 0.5 = 401.5, so it may fall on a half.
	EXPECT_FLOAT_EQ(wide.left, (1023 - wide.Width()) * 0.5f);
	EXPECT_FLOAT_EQ(wide.bottom, 767);
	BRect title = fWindow->StatusView()->TitleView()->Frame();
	EXPECT_EQ(title.left, 16);
	// The symbol's 4 pixels from the left edge are kept after the text.
	EXPECT_EQ(fWindow->StatusView()->Frame().Width(), title.right + 4);
	// Text starts at 16, so a title ending at 216 makes a window 220 wide.
	EXPECT_EQ(wide.Width(), title.right + 4);
}

TEST_F(PlayStatus, SymbolsPixels)
{
	// The symbol view lies at (4, 4)-(14, 14) of the window.
	struct Probe {
		int32 x, y;
		rgb_color color;
	};
	struct Case {
		uint32 status;
		// The points lie on both sides of the shapes' edges. Play is green at column 7 only near
		// the middle row, as column 5 is already black at rows 1 and 9, so it points right. Pause
		// is red up to column 2 and again from column 8, with black from 3 to 7 between the bars.
		// Empty is a filled square.
		std::vector<Probe> probes;
	} cases[] = {
	        {kPlay,
	         {{0, 0, kGreen},
	          {0, 10, kGreen},
	          {7, 5, kGreen},
	          {3, 4, kGreen},
	          {9, 5, kBlack},
	          {10, 10, kBlack},
	          {5, 1, kBlack},
	          {5, 9, kBlack}}},
	        {kPause,
	         {{0, 0, kRed},
	          {2, 5, kRed},
	          {3, 5, kBlack},
	          {7, 10, kBlack},
	          {5, 0, kBlack},
	          {8, 5, kRed},
	          {10, 10, kRed}}},
	        {kEmpty, {{0, 0, kGreen}, {5, 5, kGreen}, {10, 10, kGreen}}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&c.status), 4));
		BMessage message = Status(FourCC("bogs"), int32(c.status), &fFile);
		Post(&message);
		quibo::PixelImage image = fWindow->_Image();
		for (const Probe& probe : c.probes) {
			// A probe counts from the symbol's corner: (8, 5) is read at (12, 9) in the window.
			EXPECT_EQ(image.At(4 + probe.x, 4 + probe.y), probe.color)
			        << "at " << probe.x << ", " << probe.y;
		}
		EXPECT_EQ(image.At(3, 3), kBlack) << "the status view around the symbol";
		EXPECT_EQ(image.At(15, 15), kBlack);
	}
}

TEST_F(PlayStatus, TitlesFromAttributes)
{
	std::string probe = MakeFile(fDir, "probe");
	// Where the file system refuses user attributes the test is skipped; otherwise the rows below
	// would fail with file names in place of titles.
	if (setxattr(probe.c_str(), "user.probe", "x", 1, 0) != 0)
		GTEST_SKIP() << "no user attributes on " << fDir.Path();
	struct Case {
		const char* name;
		// In these rows a title of one or two bytes that starts with a space or NUL counts as
		// none, while " ab" with three bytes is kept. Text ends at the first NUL, and the explicit
		// lengths are needed to get bytes after a NUL into the string.
		std::string title; // empty: not set
		std::string artist;
		// An artist is used only together with a title. The limit of 1023 bytes holds for one
		// attribute, not for the joined text: two full ones give 1023 + 3 + 1023 = 2049 bytes,
		// while a title of 1500 is cut to 1023.
		std::string expected; // "" stands for the file name
	} cases[] = {
	        {"one space", " ", "", ""},
	        {"two bytes starting with a space", " a", "", ""},
	        {"two bytes starting with a NUL", std::string("\0a", 2), "", ""},
	        {"three bytes starting with a space", " ab", "", " ab"},
	        {"a title", "Song", "", "Song"},
	        {"a title with its NUL", std::string("Song\0junk", 9), "", "Song"},
	        {"artist without a title", "", "Band", ""},
	        {"artist with a blank title", " ", "Band", ""},
	        {"both", "Song", "Band", "Band - Song"},
	        {"a blank artist is not used", "Song", " ", "Song"},
	        {"long artist and title kept whole", std::string(1023, 't'), std::string(1023, 'a'),
	         std::string(1023, 'a') + " - " + std::string(1023, 't')},
	        {"longer than read", std::string(1500, 't'), "", std::string(1023, 't')},
	};
	int index = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// A new file for each row, so that no attribute of an earlier row is left on it.
		std::string name = "file " + std::to_string(index++) + ".mp3";
		std::string path = MakeFile(fDir, name.c_str());
		if (!c.title.empty())
			setxattr(path.c_str(), "user.Audio:Title", c.title.data(), c.title.size(), 0);
		if (!c.artist.empty())
			setxattr(path.c_str(), "user.Audio:Artist", c.artist.data(), c.artist.size(), 0);
		entry_ref ref = RefFor(path);
		EXPECT_EQ(PlayStatusView::GetTitle(ref), c.expected.empty() ? name : c.expected);
	}
}

TEST_F(PlayStatus, MissingEntryIsAnError)
{
	entry_ref ref = RefFor(fFile);
	// The folder is still right and only the name has no entry. The default ref below names
	// nothing at all, and both give "Error", not a file name.
	ref.name = "gone.ogg";
	EXPECT_EQ(PlayStatusView::GetTitle(ref), "Error");
	entry_ref empty;
	EXPECT_EQ(PlayStatusView::GetTitle(empty), "Error");
}

// The window reads no file: the title is what the player's report says of
// the file, the file's name where it says nothing, and the application's
// display of a file the player has not reported yet (one being opened)
// shows its name. A pause or a seek of the file shows its title again.
TEST_F(PlayStatus, TitlesComeFromThePlayersReportsAndNoFileIsRead)
{
	const std::string song = MakeFile(fDir, "song.mp3");
	std::filesystem::remove(song); // nothing to read: the window must not need it
	struct Case {
		const char* name;
		const char* title;  // nullptr: not in the report
		const char* artist; // nullptr: not in the report
		std::string expected;
	} cases[] = {
	        {"title and artist", "Song", "Band", "Band - Song"},
	        {"a title alone", "Song", nullptr, "Song"},
	        {"an artist without a title", nullptr, "Band", "song.mp3"},
	        {"neither", nullptr, nullptr, "song.mp3"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		BMessage report = Status(FourCC("stan"), int32(kPlay), &song);
		if (c.title != nullptr)
			report.AddString("title", c.title);
		if (c.artist != nullptr)
			report.AddString("artist", c.artist);
		fPlayer->Report(&report);
		EXPECT_EQ(PlayStatusView::ReportTitle(&report), c.expected);
		EXPECT_EQ(Title(), c.expected);
		// This message carries no title or artist, so the expected title can only come from what
		// the window kept of the player's report on the same file.
		BMessage paused = Status(FourCC("bogs"), int32(kPause), &song);
		Post(&paused);
		EXPECT_EQ(Mode(), PlayModeView::kPaused);
		EXPECT_EQ(Title(), c.expected);
	}
	// The application names the file it is opening: its name, at once.
	BMessage opening = Status(FourCC("bogs"), int32(kPlay), &fFile);
	Post(&opening);
	// No report has named this file, so the title kept for the song must not be shown for it.
	EXPECT_EQ(Title(), std::filesystem::path(fFile).filename().string());
	entry_ref gone = RefFor(fFile);
	gone.name = "gone.ogg";
	BMessage missing(FourCC("bogs"));
	missing.AddInt32("status", int32(kPlay));
	missing.AddRef("ref", &gone);
	Post(&missing);
	// GetTitle would answer "Error" for this ref, but the window does not look at the disk and
	// shows the ref's name.
	EXPECT_EQ(Title(), "gone.ogg");
	EXPECT_FALSE(fWindow->IsHidden());
}

TEST(PlayStatusWindowDeath, RegistrationFailuresAreFatal)
{
	// Loopers run threads, and a plain fork copies only the calling one. This style starts the
	// test program afresh for the child process instead.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The player answers the registration with code 1 where 0 means success, so the window's
	// constructor ends the process with 255.
	EXPECT_EXIT(
	        {
		        FakePlayer* player = new FakePlayer(1);
		        player->Run();
		        new PlayStatusWindow(player);
	        },
	        ::testing::ExitedWithCode(255), "FatalError: Failed to watch player status");
	// Here the send itself fails, before there can be an answer, and the different text tells the
	// two failures apart.
	EXPECT_EXIT(
	        {
		        // A player whose port no longer takes messages.
		        FakePlayer* player = new FakePlayer();
		        player->Run();
		        player->_Port()->Close();
		        new PlayStatusWindow(player);
	        },
	        ::testing::ExitedWithCode(255), "FatalError: Failed to send watch message to player");
}

} // namespace
