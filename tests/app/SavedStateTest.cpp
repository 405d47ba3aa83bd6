// The settings file: what a normal end writes, what a start reads back, and
// that a failed save or a fatal error keeps the old file.
#include "AppHarness.h"
#include "FatalError.h"
#include "HeadlessEnvironment.h"
#include "QuiboPlayList.h"
#include "app/Message.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quibo::test;

namespace
{

// Files this process writes fail with EFBIG beyond the limit (the signal
// that would end it is ignored meanwhile).
void LimitFileSize(rlim_t bytes)
{
	signal(SIGXFSZ, bytes == RLIM_INFINITY ? SIG_DFL : SIG_IGN);
	rlimit limit;
	getrlimit(RLIMIT_FSIZE, &limit);
	limit.rlim_cur = bytes;
	setrlimit(RLIMIT_FSIZE, &limit);
}

// Standard error of this process, kept in a pipe for the scope (a pipe, not
// a file: no file-size limit applies to it). What it holds is read at the end.
class StderrPipe
{
public:
	StderrPipe()
	{
		fflush(stderr);
		if (pipe2(fPipe, O_CLOEXEC | O_NONBLOCK) != 0)
			return;
		fSaved = dup(2);
		dup2(fPipe[1], 2);
	}

	// What was written so far, without ending the capture.
	std::string Peek()
	{
		fflush(stderr);
		char buffer[4096];
		ssize_t got;
		while ((got = read(fPipe[0], buffer, sizeof buffer)) > 0)
			fText.append(buffer, size_t(got));
		return fText;
	}

	std::string Take()
	{
		fflush(stderr);
		dup2(fSaved, 2);
		close(fSaved);
		close(fPipe[1]);
		std::string text = fText;
		char buffer[4096];
		ssize_t got;
		while ((got = read(fPipe[0], buffer, sizeof buffer)) > 0)
			text.append(buffer, size_t(got));
		close(fPipe[0]);
		return text;
	}

private:
	int fPipe[2] = {-1, -1};
	int fSaved = -1;
	std::string fText;
};

class SavedStateTest : public testing::Test
{
protected:
	void SetUp() override
	{
		IsolateEnvironment(fFolder);
		MakeFolder(fFolder / "music");
		MakeFolder(fFolder / "config/QuiboKeyboardPlayer");
	}

	std::string SettingsFile() const { return fFolder / "config/QuiboKeyboardPlayer/state"; }

	std::string Audio(const std::string& name)
	{
		std::string path = fFolder / ("music/" + name);
		WriteWav(path, 1000);
		return path;
	}

	// Starts a program, gives it these entries and current file, ends it.
	void SaveSession(const std::vector<std::string>& entries, const std::string& current)
	{
		AppHarness app;
		app.App()->PlayList()->Empty(); // what the last session left
		BMessage refs = RefsMessage(entries, 0, "refs");
		app.App()->AddRefs(&refs, "refs");
		if (!current.empty())
			app.App()->SetCurrent(RefFor(current), false);
	}

	// A settings file as a session would have left it, written directly.
	void WriteSettings(const std::vector<std::string>& entries, const std::string& current)
	{
		BMessage state(0);
		for (const std::string& path : entries) {
			entry_ref ref = RefFor(path);
			state.AddRef("refs", &ref);
		}
		entry_ref ref = current.empty() ? entry_ref() : RefFor(current);
		state.AddRef("currentRef", &ref);
		std::string data;
		ASSERT_EQ(state.Flatten(&data), B_OK);
		WriteText(SettingsFile(), data);
	}

	BMessage ReadSettings() const
	{
		std::string data = ReadFile(SettingsFile());
		BMessage message;
		EXPECT_EQ(message.Unflatten(data.data(), data.size()), B_OK);
		return message;
	}

	TempFolder fFolder;
};

TEST_F(SavedStateTest, FirstStartIsEmpty)
{
	AppHarness app;
	EXPECT_TRUE(app.Entries().empty());
	EXPECT_EQ(app.Current(), entry_ref());
	EXPECT_EQ(app.Text(), "Should not see this");
}

// A new account's home has no settings folder yet: the first save makes it.
TEST_F(SavedStateTest, FirstSaveMakesTheSettingsFolder)
{
	const std::string config = fFolder / "fresh/config";
	setenv("XDG_CONFIG_HOME", config.c_str(), 1);
	const std::vector<std::string> entries = {Audio("a.wav")};
	SaveSession(entries, entries[0]);
	const std::string data = ReadFile(config + "/QuiboKeyboardPlayer/state");
	BMessage saved;
	ASSERT_EQ(saved.Unflatten(data.data(), data.size()), B_OK);
	entry_ref ref;
	EXPECT_EQ(saved.FindRef("refs", &ref), B_OK);
	EXPECT_EQ(ref, RefFor(entries[0]));
}

TEST_F(SavedStateTest, SeveralEntriesComeBackInOrderEvenWhenGone)
{
	std::vector<std::string> entries = {Audio("b.wav"), Audio("a.wav"), Audio("gone.wav"),
	                                    Audio("c.wav")};
	std::vector<entry_ref> refs;
	for (const std::string& path : entries)
		refs.push_back(RefFor(path));
	SaveSession(entries, entries[1]);
	std::filesystem::remove(entries[2]);

	BMessage saved = ReadSettings();
	EXPECT_EQ(saved.what, 0u);
	entry_ref ref;
	for (int32 i = 0; i < 4; i++) {
		ASSERT_EQ(saved.FindRef("refs", i, &ref), B_OK);
		EXPECT_EQ(ref, refs[size_t(i)]);
	}
	EXPECT_NE(saved.FindRef("refs", 4, &ref), B_OK);

	AppHarness app;
	EXPECT_EQ(app.Entries(), refs);
	EXPECT_EQ(app.Current(), refs[1]);
	EXPECT_EQ(app.PlayerStatus(), FourCC("emty"));

	// The missing one is dropped when navigation reaches it.
	app.Run();
	app.Send(FourCC("next"));
	EXPECT_EQ(app.Current(), refs[3]);
	EXPECT_EQ(app.Entries().size(), 3u);
}

TEST_F(SavedStateTest, EmptyPlaylistSavesCurrentOnly)
{
	std::string current = Audio("current.wav");
	SaveSession({}, current);
	BMessage saved = ReadSettings();
	EXPECT_FALSE(saved.HasField("refs"));
	entry_ref ref;
	EXPECT_EQ(saved.FindRef("currentRef", &ref), B_OK);
	EXPECT_EQ(ref, RefFor(current));

	AppHarness app;
	EXPECT_TRUE(app.Entries().empty());
	EXPECT_EQ(app.Current(), RefFor(current));
}

// Saved entries come back as they were, even a single one: nothing is
// opened at the start, so an idle player maps no media library. Each is
// examined when navigation reaches it.
TEST_F(SavedStateTest, SingleEntryComesBackUnexaminedAndIsExaminedWhenReached)
{
	std::string audio = Audio("one.wav");
	std::string list = fFolder / "music/list.m3u";
	WriteText(list, Audio("x.wav") + "\n" + Audio("y.wav") + "\n");
	std::string folder = fFolder / "music/folder";
	MakeFolder(folder);
	std::string missing = Audio("missing.wav");

	struct Case {
		std::string entry;
		std::vector<std::string> loaded;
	};
	const Case cases[] = {
	        {audio, {audio}},
	        {list, {fFolder / "music/x.wav", fFolder / "music/y.wav"}},
	        {folder, {}},
	        {missing, {}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.entry);
		WriteSettings({c.entry}, "");
		entry_ref saved = RefFor(c.entry);
		if (c.entry == missing)
			std::filesystem::remove(missing);
		AppHarness app;
		EXPECT_EQ(app.Entries(), std::vector<entry_ref>{saved});
		EXPECT_EQ(app.PlayerStatus(), FourCC("emty"));

		app.Run();
		app.Send(FourCC("play"));
		std::vector<entry_ref> expected;
		for (const std::string& path : c.loaded)
			expected.push_back(RefFor(path));
		EXPECT_EQ(app.Entries(), expected);
		EXPECT_EQ(app.PlayerStatus(), expected.empty() ? FourCC("emty") : FourCC("play"));
		if (!expected.empty()) {
			EXPECT_EQ(app.Current(), expected.front());
		}
	}
}

// Said on standard error, then ignored as if it were missing.
TEST_F(SavedStateTest, GarbageFileIsIgnoredAndReplacedWhole)
{
	std::string garbage(100000, 'x');
	WriteText(SettingsFile(), garbage);
	StderrPipe stderrPipe;
	{
		AppHarness app;
		EXPECT_TRUE(app.Entries().empty());
		EXPECT_EQ(app.Current(), entry_ref());
	}
	std::string said = stderrPipe.Take();
	EXPECT_NE(said.find(SettingsFile() + " holds no saved playlist"), std::string::npos) << said;
	BMessage saved = ReadSettings();
	EXPECT_TRUE(saved.HasField("currentRef"));
	EXPECT_LT(ReadFile(SettingsFile()).size(), garbage.size());
}

// A save that cannot complete leaves the last good file as it was, and says
// on standard error that the playlist was not kept, where and why.
TEST_F(SavedStateTest, FailedSaveKeepsOldFileAndSaysSo)
{
	std::vector<std::string> entries = {Audio("a.wav"), Audio("b.wav")};
	SaveSession(entries, entries[0]);
	std::string before = ReadFile(SettingsFile());
	ASSERT_FALSE(before.empty());

	struct Blocker {
		const char* name;
		std::function<void()> block;
		std::function<void()> unblock;
		const char* error;
	};
	std::string temporary = SettingsFile() + ".tmp";
	std::string config = fFolder / "config";
	std::vector<Blocker> blockers = {
	        {"TemporaryIsAFolder", [&] { MakeFolder(temporary + "/x"); },
	         [&] { std::filesystem::remove_all(temporary); }, "Is a directory"},
	        // The new file cannot grow, as on a full disk: its write fails.
	        {"WriteFails", [&] { LimitFileSize(16); }, [&] { LimitFileSize(RLIM_INFINITY); },
	         "File too large"},
	};
	if (geteuid() != 0) // root writes into read-only folders anyway
		blockers.push_back(
		        {"ReadOnlyFolder",
		         [&] {
			         std::filesystem::permissions(config,
			                                      std::filesystem::perms::owner_read |
			                                              std::filesystem::perms::owner_exec);
		         },
		         [&] { std::filesystem::permissions(config, std::filesystem::perms::owner_all); },
		         "Permission denied"});
	for (const Blocker& blocker : blockers) {
		SCOPED_TRACE(blocker.name);
		StderrPipe stderrPipe;
		{
			AppHarness app;
			BMessage eject(FourCC("ejct"));
			app.App()->MessageReceived(&eject);
			blocker.block();
		}
		std::string said = stderrPipe.Take();
		blocker.unblock();
		EXPECT_EQ(ReadFile(SettingsFile()), before);
		EXPECT_NE(said.find("not saved in " + SettingsFile() + ": " + blocker.error),
		          std::string::npos)
		        << said;
	}
}

// Changes reach the file a few seconds after they are made, while the
// program runs on: a crash then loses no more than those seconds.
TEST_F(SavedStateTest, ChangesAreSavedWhileRunning)
{
	std::vector<std::string> entries;
	std::vector<entry_ref> refs;
	for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
		entries.push_back(fFolder / (std::string("music/") + name));
		WriteWav(entries.back(), 20000); // none ends during the test
		refs.push_back(RefFor(entries.back()));
	}
	// What the file holds now: its entries and current file.
	auto holds = [&](const std::vector<entry_ref>& expected, const entry_ref& current) {
		std::string data = ReadFile(SettingsFile());
		BMessage saved;
		if (saved.Unflatten(data.data(), data.size()) != B_OK)
			return false;
		std::vector<entry_ref> found;
		entry_ref ref;
		for (int32 i = 0; saved.FindRef("refs", i, &ref) == B_OK; i++)
			found.push_back(ref);
		return found == expected && saved.FindRef("currentRef", &ref) == B_OK && ref == current;
	};

	AppHarness app;
	app.Run();
	BMessage opened = RefsMessage(entries);
	app.Send(&opened);
	app.Send(FourCC("next"));
	EXPECT_TRUE(WaitUntil([&] { return holds(refs, refs[1]); }, 15000));
	app.Send(FourCC("ejct"));
	EXPECT_TRUE(WaitUntil([&] { return holds({}, refs[1]); }, 15000));
}

// The reader of the settings file as it was before the position was kept,
// word for word: what an older version still installed does with a file
// that this one wrote.
struct TodaysReading {
	status_t status = B_ERROR;
	std::vector<entry_ref> refs;
	entry_ref current;
};

TodaysReading ReadAsToday(const std::string& data)
{
	TodaysReading reading;
	BMessage state;
	reading.status = state.Unflatten(data.data(), data.size());
	if (reading.status != B_OK)
		return reading;
	entry_ref ref;
	for (int32 i = 0; state.FindRef("refs", i, &ref) == B_OK; i++)
		reading.refs.push_back(ref);
	entry_ref current;
	if (state.FindRef("currentRef", &current) == B_OK)
		reading.current = current;
	return reading;
}

// The place in the current file is kept: a restart's 'play' goes on from
// it, once; another current file or a file of an older version starts at
// the beginning; the older reader still reads what this one writes.
TEST_F(SavedStateTest, ThePlaceInTheCurrentFileIsKept)
{
	std::vector<std::string> entries;
	for (const char* name : {"long.wav", "other.wav"}) {
		entries.push_back(fFolder / (std::string("music/") + name));
		WriteWav(entries.back(), 30000);
	}
	const entry_ref first = RefFor(entries[0]);
	{
		AppHarness app;
		app.Run();
		BMessage opened = RefsMessage(entries);
		app.Send(&opened);
		app.Send(FourCC("skfw"));
		app.Send(FourCC("skfw"));
		app.Send(FourCC("play")); // paused at about 20 s
		ASSERT_EQ(app.PlayerStatus(), FourCC("paus"));
		// Saved a few seconds after the seek, as a change of file is.
		EXPECT_TRUE(WaitUntil(
		        [&] {
			        std::string data = ReadFile(SettingsFile());
			        BMessage saved;
			        int64 position = 0;
			        return saved.Unflatten(data.data(), data.size()) == B_OK &&
			               saved.FindInt64("position", &position) == B_OK && position >= 20000000;
		        },
		        15000));
	}
	BMessage saved = ReadSettings();
	int64 kept = 0;
	ASSERT_EQ(saved.FindInt64("position", &kept), B_OK);
	EXPECT_GE(kept, 20000000);
	EXPECT_LT(kept, 21000000);
	const TodaysReading today = ReadAsToday(ReadFile(SettingsFile()));
	EXPECT_EQ(today.status, B_OK);
	EXPECT_EQ(today.refs, (std::vector<entry_ref>{first, RefFor(entries[1])}));
	EXPECT_EQ(today.current, first);

	// Not loaded yet: a restart keeps the place as it was read.
	{
		AppHarness app;
		EXPECT_EQ(app.PlayerStatus(), FourCC("emty"));
	}
	EXPECT_EQ(ReadSettings().FindInt64("position", &kept), B_OK);
	{
		AppHarness app;
		app.Run();
		app.Send(FourCC("play"));
		EXPECT_EQ(app.PlayerStatus(), FourCC("play"));
		const int64 at = app.PlayerTime();
		EXPECT_GE(at, kept);
		EXPECT_LT(at, kept + 1000000);
		// Taken once: stop and play start at the beginning.
		app.Send(FourCC("stop"));
		app.Send(FourCC("play"));
		EXPECT_LT(app.PlayerTime(), 1000000);
		// Another current file: nothing to keep of the first.
		app.Send(FourCC("skfw"));
		app.Send(FourCC("next"));
		app.Send(FourCC("stop"));
	}
	EXPECT_FALSE(ReadSettings().HasField("position"));

	// A file of the version before, without the field: play starts at 0.
	BMessage older(0);
	older.AddRef("refs", &first);
	older.AddRef("currentRef", &first);
	std::string data;
	ASSERT_EQ(older.Flatten(&data), B_OK);
	WriteText(SettingsFile(), data);
	{
		AppHarness app;
		app.Run();
		EXPECT_EQ(app.Current(), first);
		app.Send(FourCC("play"));
		EXPECT_EQ(app.PlayerStatus(), FourCC("play"));
		EXPECT_LT(app.PlayerTime(), 1000000);
	}
}

// A save that failed is tried again while the program runs: once the
// folder takes files again, the state reaches it without another change.
TEST_F(SavedStateTest, FailedSaveIsTriedAgainUntilItIsMade)
{
	std::vector<std::string> entries = {Audio("a.wav"), Audio("b.wav")};
	std::string temporary = SettingsFile() + ".tmp";
	MakeFolder(temporary + "/x"); // the new file cannot be made
	StderrPipe stderrPipe;
	std::string said;
	{
		AppHarness app;
		app.Run();
		BMessage opened = RefsMessage(entries);
		app.Send(&opened);
		// The save that the change asked for, a few seconds later, fails.
		EXPECT_TRUE(WaitUntil(
		        [&] { return stderrPipe.Peek().find("not saved in") != std::string::npos; },
		        15000));
		std::filesystem::remove_all(temporary);
		EXPECT_TRUE(WaitUntil(
		        [&] {
			        std::string data = ReadFile(SettingsFile());
			        BMessage saved;
			        entry_ref ref;
			        return saved.Unflatten(data.data(), data.size()) == B_OK &&
			               saved.FindRef("refs", 1, &ref) == B_OK && ref == RefFor(entries[1]);
		        },
		        15000));
		said = stderrPipe.Peek();
	}
	stderrPipe.Take();
	EXPECT_NE(said.find("not saved in " + SettingsFile() + ": Is a directory"), std::string::npos)
	        << said;
}

// A settings file over the stated size is refused before it is read, with
// its size and the limit, and the playlist starts empty.
TEST_F(SavedStateTest, OversizedSettingsFileIsRefusedUnread)
{
	const off_t limit = off_t(64) << 20;
	for (off_t size : {limit + 1, off_t(200) << 20}) {
		SCOPED_TRACE(size);
		// Sparse: the size is what counts, and nothing is read.
		int fd = open(SettingsFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(ftruncate(fd, size), 0);
		close(fd);
		StderrPipe stderrPipe;
		{
			AppHarness app;
			EXPECT_TRUE(app.Entries().empty());
		}
		std::string said = stderrPipe.Take();
		EXPECT_NE(said.find(SettingsFile() + " is not read: it holds " + std::to_string(size) +
		                    " bytes, more than the " + std::to_string(limit)),
		          std::string::npos)
		        << said;
		// The end's save replaced it with a small, good one.
		EXPECT_LT(ReadFile(SettingsFile()).size(), 1000u);
		EXPECT_TRUE(ReadSettings().HasField("currentRef"));
	}
}

TEST(FatalErrorDeathTest, ExitsWithMinusOneAndTellsWhy)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(FatalError("Failed to watch player status"), testing::ExitedWithCode(255),
	            "Failed to watch player status");
}

// A program that changed its playlist and then fails fatally (a helper
// program of this folder) writes nothing.
TEST_F(SavedStateTest, FatalErrorLeavesSettingsFile)
{
	std::vector<std::string> entries = {Audio("a.wav"), Audio("b.wav")};
	SaveSession(entries, entries[1]);
	std::string before = ReadFile(SettingsFile());

	std::string helper = std::filesystem::read_symlink("/proc/self/exe").parent_path() /
	                     "quibo_app_fatal_helper";
	std::string command = "'" + helper + "' 'Unable to add messenger' 2>" + (fFolder / "stderr");
	int status = system(command.c_str());
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 255);
	EXPECT_NE(ReadFile(fFolder / "stderr").find("Unable to add messenger"), std::string::npos);
	EXPECT_EQ(ReadFile(SettingsFile()), before);
}

} // namespace

// The state of a version that kept it as the file ~/.config/QuiboKeyboardPlayer,
// where the settings folder now stands, is read from there; the first save
// moves it into the folder, and so does a start after a move cut short.
TEST_F(SavedStateTest, AnOlderVersionsFileIsReadAndMovedIntoTheFolder)
{
	const std::vector<std::string> entries = {Audio("a.wav"), Audio("b.wav")};
	const std::string folder = fFolder / "config/QuiboKeyboardPlayer";
	WriteSettings(entries, entries[1]);
	std::filesystem::rename(SettingsFile(), fFolder / "old");
	std::filesystem::remove_all(folder);
	std::filesystem::rename(fFolder / "old", folder);
	{
		AppHarness app;
		EXPECT_EQ(app.Entries(), (std::vector<entry_ref>{RefFor(entries[0]), RefFor(entries[1])}));
		EXPECT_EQ(app.Current(), RefFor(entries[1]));
		app.App()->SetCurrent(RefFor(entries[0]), false);
	}
	ASSERT_TRUE(std::filesystem::is_directory(folder));
	EXPECT_FALSE(std::filesystem::exists(folder + ".new"));
	entry_ref current;
	EXPECT_EQ(ReadSettings().FindRef("currentRef", &current), B_OK);
	EXPECT_EQ(current, RefFor(entries[0]));

	// Cut short after the old file went: the new one is read from the side.
	std::filesystem::rename(folder, folder + ".new");
	{
		AppHarness app;
		EXPECT_EQ(app.Current(), RefFor(entries[0]));
		EXPECT_EQ(app.Entries().size(), 2u);
		app.App()->SetCurrent(RefFor(entries[1]), false);
	}
	EXPECT_FALSE(std::filesystem::exists(folder + ".new"));
	EXPECT_EQ(ReadSettings().FindRef("currentRef", &current), B_OK);
	EXPECT_EQ(current, RefFor(entries[1]));
}

// The modes come back after a restart; a file of the version before, which
// has none, starts with both off; and what this version writes is read by
// the older reader as before (it passes the added fields by).
TEST_F(SavedStateTest, TheModesAreKeptAcrossARestart)
{
	const std::vector<std::string> entries = {Audio("a.wav"), Audio("b.wav")};
	{
		AppHarness app;
		app.Run();
		BMessage opened = RefsMessage(entries);
		app.Send(&opened);
		app.Send(FourCC("rept"));
		app.Send(FourCC("shuf"));
		app.Send(FourCC("stop"));
	}
	BMessage saved = ReadSettings();
	int32 repeat = 0;
	bool shuffle = false;
	EXPECT_EQ(saved.FindInt32("repeat", &repeat), B_OK);
	EXPECT_EQ(repeat, 2);
	EXPECT_EQ(saved.FindBool("shuffle", &shuffle), B_OK);
	EXPECT_TRUE(shuffle);
	const TodaysReading today = ReadAsToday(ReadFile(SettingsFile()));
	EXPECT_EQ(today.status, B_OK);
	EXPECT_EQ(today.refs, (std::vector<entry_ref>{RefFor(entries[0]), RefFor(entries[1])}));
	EXPECT_EQ(today.current, RefFor(entries[0]));
	{
		AppHarness app;
		EXPECT_EQ(app.App()->Order().RepeatMode(), PlayOrder::Repeat::kList);
		EXPECT_TRUE(app.App()->Order().Shuffled());
		app.Run();
		app.Send(FourCC("rept"));
		app.Send(FourCC("rept"));
		app.Send(FourCC("shuf"));
	}
	saved = ReadSettings();
	EXPECT_FALSE(saved.HasField("repeat"));
	EXPECT_FALSE(saved.HasField("shuffle"));

	WriteSettings(entries, entries[1]);
	{
		AppHarness app;
		EXPECT_EQ(app.App()->Order().RepeatMode(), PlayOrder::Repeat::kOff);
		EXPECT_FALSE(app.App()->Order().Shuffled());
		EXPECT_EQ(app.Current(), RefFor(entries[1]));
	}
}

// The speed the codes step is shown and kept across a restart, within its range; the
// desktop's rate likewise; a file without it plays at 1.
TEST_F(SavedStateTest, TheSpeedIsKeptAcrossARestart)
{
	const std::vector<std::string> entries = {Audio("a.wav")};
	{
		AppHarness app;
		app.Run();
		BMessage opened = RefsMessage(entries);
		app.Send(&opened);
		// Past the top, then one step down.
		for (int i = 0; i < 12; i++)
			app.Send(FourCC("fast"));
		app.Send(FourCC("slow"));
		EXPECT_DOUBLE_EQ(app.App()->Rate(), 1.9);
		// The play status window shows a speed that is not 1.
		EXPECT_NE(app.Title().find("\u00b7 1.9\u00d7"), std::string::npos) << app.Title();
		app.Send(FourCC("stop"));
	}
	BMessage saved = ReadSettings();
	double rate = 0;
	EXPECT_EQ(saved.FindDouble("rate", &rate), B_OK);
	EXPECT_DOUBLE_EQ(rate, 1.9);
	const TodaysReading today = ReadAsToday(ReadFile(SettingsFile()));
	EXPECT_EQ(today.status, B_OK);
	EXPECT_EQ(today.refs, (std::vector<entry_ref>{RefFor(entries[0])}));
	{
		AppHarness app;
		EXPECT_DOUBLE_EQ(app.App()->Rate(), 1.9);
		app.Run();
		for (int i = 0; i < 20; i++)
			app.Send(FourCC("slow"));
		EXPECT_DOUBLE_EQ(app.App()->Rate(), 0.5);
		BMessage desktop(FourCC("rate"));
		desktop.AddDouble("rate", 1.0);
		app.Send(&desktop);
		EXPECT_DOUBLE_EQ(app.App()->Rate(), 1.0);
		BMessage refused(FourCC("rate"));
		refused.AddDouble("rate", 7.0);
		app.Send(&refused);
		EXPECT_DOUBLE_EQ(app.App()->Rate(), 1.0);
	}
	saved = ReadSettings();
	EXPECT_FALSE(saved.HasField("rate"));
	WriteSettings(entries, entries[0]);
	AppHarness app;
	EXPECT_DOUBLE_EQ(app.App()->Rate(), 1.0);
}
