// The player's request protocol and its reports to watchers.
#include "PlayerTestSupport.h"
#include "app/AppDefs.h"

namespace
{

// Checks the player's answers at three points for each request it drives: the reply, the status
// afterwards and the reports that reach the watchers. A table runs single requests against an
// empty, paused or playing player; the tests after it cover loads, seeks and the watcher list,
// where several steps matter. fWatcher gathers reports from setup steps too, so the tests collect
// them with Reports() and then call Clear() before the step they measure. Counts taken without
// that would include the report of the preparing load.
enum class Start { kEmpty, kPaused, kPlaying };

// One row of the table. The test brings the player to start, sends what with the fields fill adds,
// and compares the answer with the rest. fill is a plain function pointer, so a row can hold a
// lambda only if it captures nothing.
struct RequestCase {
	const char* name;
	Start start;
	uint32 what;
	void (*fill)(BMessage* request);
	status_t reply;
	// 4 marks an accepted change of status and is the value for which the test expects a report; 0
	// is a play, pause or eject that did not fit the status.
	int32 change; // -1: the reply has no "change"
	uint32 statusAfter;
};

// Lets a row without fields still have a function to call, as the test calls fill unconditionally.
void no_fields(BMessage*) {}
// A complete seek, 0.1 s in microseconds, so that its refusal by an empty player cannot come from
// a missing field.
void time_only(BMessage* request)
{
	request->AddInt64("time", 100000);
}
void not_sloppy(BMessage* request)
{
	request->AddInt64("time", 100000);
	request->AddBool("sloppy", false);
}

const RequestCase kRequests[] = {
        {"play_while_empty", Start::kEmpty, PlayerProtocol::kPlay, no_fields, B_ERROR, 0,
         PlayerProtocol::kEmpty},
        {"pause_while_empty", Start::kEmpty, PlayerProtocol::kPause, no_fields, B_ERROR, 0,
         PlayerProtocol::kEmpty},
        {"eject_while_empty", Start::kEmpty, PlayerProtocol::kEject, no_fields, B_ERROR, 0,
         PlayerProtocol::kEmpty},
        {"seek_while_empty", Start::kEmpty, PlayerProtocol::kSeek, time_only, B_ERROR, -1,
         PlayerProtocol::kEmpty},
        {"time_while_empty", Start::kEmpty, PlayerProtocol::kGetTime, no_fields, B_NO_INIT, -1,
         PlayerProtocol::kEmpty},
        {"info_while_empty", Start::kEmpty, PlayerProtocol::kGetFileInfo, no_fields, B_FILE_ERROR,
         -1, PlayerProtocol::kEmpty},
        {"load_without_ref", Start::kPaused, PlayerProtocol::kLoad, no_fields, B_NAME_NOT_FOUND, -1,
         PlayerProtocol::kPaused},
        {"seek_without_time", Start::kPaused, PlayerProtocol::kSeek, no_fields, B_NAME_NOT_FOUND,
         -1, PlayerProtocol::kPaused},
        {"seek_not_sloppy", Start::kPaused, PlayerProtocol::kSeek, not_sloppy, B_UNSUPPORTED, -1,
         PlayerProtocol::kPaused},
        {"pause_while_paused", Start::kPaused, PlayerProtocol::kPause, no_fields, B_ERROR, 0,
         PlayerProtocol::kPaused},
        {"play_while_paused", Start::kPaused, PlayerProtocol::kPlay, no_fields, B_OK, 4,
         PlayerProtocol::kPlaying},
        {"eject_while_paused", Start::kPaused, PlayerProtocol::kEject, no_fields, B_OK, 4,
         PlayerProtocol::kEmpty},
        {"play_while_playing", Start::kPlaying, PlayerProtocol::kPlay, no_fields, B_ERROR, 0,
         PlayerProtocol::kPlaying},
        {"pause_while_playing", Start::kPlaying, PlayerProtocol::kPause, no_fields, B_OK, 4,
         PlayerProtocol::kPaused},
        {"eject_while_playing", Start::kPlaying, PlayerProtocol::kEject, no_fields, B_OK, 4,
         PlayerProtocol::kEmpty},
        {"unregister_unknown", Start::kEmpty, PlayerProtocol::kUnregister,
         [](BMessage* r) { r->AddMessenger("messenger", BMessenger()); }, B_ERROR, -1,
         PlayerProtocol::kEmpty},
        {"register_without_messenger", Start::kEmpty, PlayerProtocol::kRegister, no_fields,
         B_NAME_NOT_FOUND, -1, PlayerProtocol::kEmpty},
        {"unknown_code_unanswered", Start::kPlaying, FourCC("zzzz"), no_fields,
         status_t(B_NO_REPLY), -1, PlayerProtocol::kPlaying},
};

// PlayerTest is already the fixture, so only the parameter interface is added; TestWithParam would
// bring in a second testing::Test base.
class RequestTest : public PlayerTest, public testing::WithParamInterface<RequestCase>
{
};

// Each request answers as the table says; one that changes the status
// reports it (before its reply), one that does not sends no report.
TEST_P(RequestTest, RepliesAndReports)
{
	const RequestCase& c = GetParam();
	if (c.start != Start::kEmpty) {
		// Long enough not to end during the test: even at 48000 frames a second, 4410000 frames
		// last over 91 seconds.
		entry_ref ref = Synthetic("file.syn", "track raw frames=4410000\n");
		ASSERT_EQ(Load(ref, c.start == Start::kPlaying), B_OK);
	}
	Reports();
	fWatcher->Clear();

	BMessage request(c.what);
	c.fill(&request);
	BMessage reply = Request(request);
	fWatcher->Sync(); // a report sent before the reply has arrived by now
	// Counted before Status() and Reports() make further requests, so that a report sent only
	// after the reply shows up as a difference between the two counts.
	size_t reportsBeforeReply = fWatcher->Messages(PlayerProtocol::kStatusReport).size();
	EXPECT_EQ(status_t(reply.what), c.reply);
	// Starts at the table's mark for a reply without the field, which a real 0 must stay distinct
	// from.
	int32 change = -1;
	reply.FindInt32("change", &change);
	EXPECT_EQ(change, c.change);
	EXPECT_EQ(Status(), c.statusAfter);
	size_t reports = Reports().size();
	EXPECT_EQ(reports, c.change == 4 ? 1u : 0u);
	EXPECT_EQ(reportsBeforeReply, reports);
}

INSTANTIATE_TEST_SUITE_P(All, RequestTest, testing::ValuesIn(kRequests),
                         [](const testing::TestParamInfo<RequestCase>& info) {
	                         // The name becomes part of the test's name, so each row needs its
	                         // own, of letters, digits and underscores.
	                         return std::string(info.param.name);
                         });

// The status travels as an int32 while the protocol's constants compare as uint32. A report
// without the field gives 0.
uint32 status_of(const BMessage& report)
{
	int32 status = 0;
	report.FindInt32("status", &status);
	return uint32(status);
}

TEST_F(PlayerTest, LoadWithPlayGivesOneReport)
{
	entry_ref ref = Synthetic("a.syn", "track raw frames=4410000\n");
	EXPECT_EQ(Load(ref, true), B_OK);
	std::vector<BMessage> reports = Reports();
	ASSERT_EQ(reports.size(), 1u);
	EXPECT_EQ(status_of(reports[0]), PlayerProtocol::kPlaying);
	entry_ref got;
	EXPECT_EQ(reports[0].FindRef("ref", &got), B_OK);
	EXPECT_EQ(got, ref);
	// Starts true so that the check cannot pass on the initial value.
	bool ended = true;
	reports[0].FindBool("ended", &ended);
	EXPECT_FALSE(ended);
	BMessage time = Request(PlayerProtocol::kGetTime);
	EXPECT_EQ(time.what, uint32(B_OK));
}

TEST_F(PlayerTest, LoadOfNonAudioChangesNothing)
{
	entry_ref playing = Synthetic("a.syn", "track raw frames=4410000\n");
	ASSERT_EQ(Load(playing, true), B_OK);
	Reports();
	fWatcher->Clear();
	// No audio track, no tracks at all, and a track that is counted but cannot be had: each is
	// refused before the playing file is given up.
	for (const char* tracks : {"track video\n", "", "count 1\ntrack missing\n"})
		EXPECT_EQ(Load(Synthetic("bad.syn", tracks), true), B_MEDIA_BAD_FORMAT);
	// A real file this time, whose audio extension does not help it.
	EXPECT_EQ(Load(quibo::testing::ref_for(fFolder.Write("text.mp3", "not audio")), true),
	          B_MEDIA_BAD_FORMAT);
	EXPECT_EQ(Status(), PlayerProtocol::kPlaying);
	EXPECT_TRUE(Reports().empty());
	BMessage info = Request(PlayerProtocol::kGetFileInfo);
	entry_ref current;
	EXPECT_EQ(info.FindRef("ref", &current), B_OK);
	EXPECT_EQ(current, playing);
}

// A file whose samples are refused costs the old one: one report with
// 'emty' and the new file's "ref"; then 'ejct' does not fit, and the next
// good load works.
TEST_F(PlayerTest, RefusedSampleFormatEjectsOldFile)
{
	ASSERT_EQ(Load(Synthetic("a.syn", "track raw frames=4410000\n"), true), B_OK);
	Reports();
	fWatcher->Clear();
	// The second round starts with the player already empty from the first, and still expects one
	// report, now with its own ref.
	for (const char* format : {"0x1", "0x3"}) {
		entry_ref refused = Synthetic(std::string("signed") + format + ".syn",
		                              std::string("track raw format=") + format + "\n");
		EXPECT_EQ(Load(refused), B_MEDIA_BAD_FORMAT);
		std::vector<BMessage> reports = Reports();
		ASSERT_EQ(reports.size(), 1u);
		EXPECT_EQ(status_of(reports[0]), PlayerProtocol::kEmpty);
		entry_ref got;
		EXPECT_EQ(reports[0].FindRef("ref", &got), B_OK);
		EXPECT_EQ(got, refused);
		EXPECT_TRUE(reports[0].HasField("length"));
		// The refused file is still named by the file info, yet there is nothing to eject.
		BMessage eject = Request(PlayerProtocol::kEject);
		EXPECT_EQ(status_t(eject.what), B_ERROR);
		BMessage info = Request(PlayerProtocol::kGetFileInfo);
		EXPECT_EQ(info.FindRef("ref", &got), B_OK);
		EXPECT_EQ(got, refused);
		fWatcher->Clear();
	}
	EXPECT_EQ(Load(Synthetic("good.syn", "track raw\n"), true), B_OK);
	std::vector<BMessage> reports = Reports();
	ASSERT_EQ(reports.size(), 1u);
	EXPECT_EQ(status_of(reports[0]), PlayerProtocol::kPlaying);
}

TEST_F(PlayerTest, ReloadOfSamePausedFileSendsNoReport)
{
	entry_ref ref = Synthetic("a.syn", "track raw\n");
	ASSERT_EQ(Load(ref), B_OK);
	Reports();
	fWatcher->Clear();
	EXPECT_EQ(Load(ref), B_OK);
	EXPECT_TRUE(Reports().empty());
	// The status stays paused here too, so it is the change of file that brings the report.
	EXPECT_EQ(Load(Synthetic("b.syn", "track raw\n")), B_OK);
	EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(PlayerTest, SeekWritesBackTimeAndKeepsStatus)
{
	ASSERT_EQ(Load(Synthetic("a.syn", "track raw rate=44100 frames=441000\n")), B_OK);
	for (bool playing : {false, true}) {
		if (playing)
			Request(PlayerProtocol::kPlay);
		Reports();
		fWatcher->Clear();
		BMessage seek(PlayerProtocol::kSeek);
		// 2 s at 44100 is frame 88200, a whole frame well inside the 10 s file, so the time can
		// come back exactly.
		seek.AddInt64("time", 2000000);
		BMessage reply = Request(seek);
		EXPECT_EQ(reply.what, uint32(B_OK));
		int64 time = 0;
		EXPECT_EQ(reply.FindInt64("time", &time), B_OK);
		EXPECT_EQ(time, 2000000);
		EXPECT_EQ(Status(), playing ? PlayerProtocol::kPlaying : PlayerProtocol::kPaused);
		EXPECT_TRUE(Reports().empty());
	}
}

// Registering twice keeps one entry and reports each time; a watcher whose
// looper has quit is dropped and the later ones are still served in order.
TEST_F(PlayerTest, WatcherList)
{
	Watcher* second = StartWatcher();
	Watcher* third = StartWatcher();
	BMessage again(PlayerProtocol::kRegister);
	again.AddMessenger("messenger", BMessenger(second));
	EXPECT_EQ(Request(again).what, uint32(B_OK));
	second->Sync();
	// One report from StartWatcher()'s registration and one from the repeat.
	EXPECT_EQ(second->Messages(PlayerProtocol::kStatusReport).size(), 2u);

	BMessage list = Request(PlayerProtocol::kListWatchers);
	int32 count = 0;
	type_code type;
	list.GetInfo("messengers", &type, &count);
	EXPECT_EQ(count, 3);

	BMessenger gone(second);
	// Quit() must be called with the looper locked, and it deletes the looper; the pointer then
	// has to leave fWatchers, or the fixture would keep a dangling one.
	second->Lock();
	second->Quit();
	fWatchers.erase(std::find(fWatchers.begin(), fWatchers.end(), second));
	list = Request(PlayerProtocol::kListWatchers);
	EXPECT_EQ(list.what, uint32(B_OK));
	list.GetInfo("messengers", &type, &count);
	ASSERT_EQ(count, 2);
	BMessenger first, last;
	list.FindMessenger("messengers", 0, &first);
	list.FindMessenger("messengers", 1, &last);
	EXPECT_EQ(first, BMessenger(fWatcher));
	EXPECT_EQ(last, BMessenger(third));

	// Drops the reports of registration, so that the counts below are the load's alone.
	third->Sync();
	third->Clear();
	fWatcher->Sync();
	fWatcher->Clear();
	ASSERT_EQ(Load(Synthetic("a.syn", "track raw\n")), B_OK);
	// The load's reports are sent after its reply: Reports() asks the
	// player first, so both are on their way before the watchers sync.
	EXPECT_EQ(Reports().size(), 1u);
	third->Sync();
	EXPECT_EQ(third->Messages(PlayerProtocol::kStatusReport).size(), 1u);

	BMessage remove(PlayerProtocol::kUnregister);
	remove.AddMessenger("messenger", BMessenger(third));
	EXPECT_EQ(Request(remove).what, uint32(B_OK));
	// The first removal took the entry out, so the same request now finds none.
	EXPECT_EQ(status_t(Request(remove).what), B_ERROR);
	list = Request(PlayerProtocol::kListWatchers);
	list.GetInfo("messengers", &type, &count);
	EXPECT_EQ(count, 1);
}

TEST_F(PlayerTest, ReportWhileEmptyHasNoRefOrLength)
{
	Watcher* late = StartWatcher();
	// Registering alone brings a report, without any change of status; waiting for it makes the
	// index 0 below valid.
	ASSERT_TRUE(late->WaitFor(PlayerProtocol::kStatusReport));
	BMessage report = late->Messages(PlayerProtocol::kStatusReport)[0];
	EXPECT_EQ(status_of(report), PlayerProtocol::kEmpty);
	bool ended = true;
	EXPECT_EQ(report.FindBool("ended", &ended), B_OK);
	EXPECT_FALSE(ended);
	EXPECT_FALSE(report.HasField("ref"));
	EXPECT_FALSE(report.HasField("length"));
	BMessage empty = Request(PlayerProtocol::kListWatchers);
	EXPECT_EQ(empty.what, uint32(B_OK));
}

} // namespace
