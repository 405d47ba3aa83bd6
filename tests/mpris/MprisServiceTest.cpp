// The desktop media-player interface against a private session bus, driven
// by a stand-in player looper and a stand-in application that records the
// command codes it receives; the volume goes through the software mixer.
#include "MprisService.h"

#include "MprisCover.h"
#include "MprisTrack.h"
#include "PrivateBus.h"
#include "app/AppDefs.h"
#include "app/Message.h"
#include "media/MediaFile.h"
#include "media/output/StreamVolume.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

using quibo::test::BusClient;
using quibo::test::PrivateBus;

namespace
{

const char* const kRoot = "org.mpris.MediaPlayer2";
const char* const kPlayer = "org.mpris.MediaPlayer2.Player";

// Answers the player's requests as the real one would, from a status and
// position the test sets.
class FakePlayer : public BLooper
{
public:
	FakePlayer() : BLooper("FakePlayer") {}

	void MessageReceived(BMessage* message) override
	{
		std::lock_guard<std::mutex> lock(fLock);
		switch (message->what) {
		case FourCC("rgcb"): {
			BMessenger watcher;
			message->FindMessenger("messenger", &watcher);
			fWatchers.push_back(watcher);
			BMessage report(FourCC("stan"));
			report.AddInt32("status", int32(FourCC("emty")));
			report.AddBool("ended", false);
			watcher.SendMessage(&report);
			message->SendReply(uint32(B_OK));
			break;
		}
		case FourCC("gstt"):
			message->SendReply(status);
			break;
		case FourCC("gtim"): {
			BMessage reply(uint32(0));
			reply.AddInt64("time", time);
			message->SendReply(&reply);
			break;
		}
		case FourCC("gpic"): {
			if (fPicture.empty()) {
				message->SendReply(uint32(B_ENTRY_NOT_FOUND));
				break;
			}
			fPictureAsks++;
			BMessage reply(uint32(0));
			reply.AddData("data", B_RAW_TYPE, fPicture.data(), ssize_t(fPicture.size()));
			reply.AddString("type", fPictureType.c_str());
			reply.AddRef("ref", &fPictureRef);
			reply.AddInt64("tag", 0);
			message->SendReply(&reply);
			break;
		}
		case FourCC("seek"): {
			int64 wanted = -1;
			bool sloppy = false;
			message->FindInt64("time", &wanted);
			message->FindBool("sloppy", &sloppy);
			seeks.push_back(sloppy ? wanted : -2);
			BMessage reply(uint32(0));
			reply.AddInt64("time", wanted);
			message->SendReply(&reply);
			break;
		}
		default:
			BLooper::MessageReceived(message);
		}
	}

	// A status report to every watcher, as Notify sends it, with what
	// more adds (the tags).
	void Report(uint32 newStatus, const entry_ref* ref, int64 length, bool ended = false,
	            const std::function<void(BMessage*)>& more = nullptr)
	{
		std::vector<BMessenger> watchers;
		{
			std::lock_guard<std::mutex> lock(fLock);
			status = newStatus;
			watchers = fWatchers;
		}
		BMessage report(FourCC("stan"));
		report.AddInt32("status", int32(newStatus));
		report.AddBool("ended", ended);
		if (ref != nullptr) {
			report.AddRef("ref", ref);
			report.AddInt64("length", length);
			report.AddInt64("tag", 0);
		}
		if (more)
			more(&report);
		for (const BMessenger& watcher : watchers)
			watcher.SendMessage(&report);
	}

	std::vector<int64> Seeks()
	{
		std::lock_guard<std::mutex> lock(fLock);
		return seeks;
	}
	void SetTime(int64 value)
	{
		std::lock_guard<std::mutex> lock(fLock);
		time = value;
	}
	// The embedded picture of the file attached ("" for none), as the
	// player holds it from the file's opening.
	void SetPicture(const entry_ref& ref, const std::string& bytes, const std::string& type)
	{
		std::lock_guard<std::mutex> lock(fLock);
		fPictureRef = ref;
		fPicture = bytes;
		fPictureType = type;
	}
	int PictureAsks()
	{
		std::lock_guard<std::mutex> lock(fLock);
		return fPictureAsks;
	}

private:
	std::mutex fLock;
	entry_ref fPictureRef;
	std::string fPicture, fPictureType;
	int fPictureAsks = 0;
	std::vector<BMessenger> fWatchers;
	// These three are guarded by fLock too. The status starts as "emty", which matches the first
	// report a new watcher receives.
	uint32 status = FourCC("emty");
	int64 time = 0;
	std::vector<int64> seeks;
};

// Records what reaches the application, in order.
class FakeApplication : public BLooper
{
public:
	FakeApplication() : BLooper("FakeApplication") {}

	// A quit request is recorded, not obeyed: the test ends the looper.
	bool QuitRequested() override
	{
		std::lock_guard<std::mutex> lock(fLock);
		// The quit goes into the same list as the ordinary codes, so a test can check its place in
		// the order.
		fCodes.push_back(B_QUIT_REQUESTED);
		fChanged.notify_all();
		return false;
	}

	void MessageReceived(BMessage* message) override
	{
		std::lock_guard<std::mutex> lock(fLock);
		fCodes.push_back(message->what);
		entry_ref ref;
		if (message->what == B_REFS_RECEIVED && message->FindRef("refs", &ref) == B_OK)
			fRefs.push_back(ref);
		double rate = 0;
		if (message->what == FourCC("rate") && message->FindDouble("rate", &rate) == B_OK)
			fRates.push_back(rate);
		fChanged.notify_all();
	}

	// The codes received so far, after waiting (bounded) for count of them.
	std::vector<uint32> WaitForCodes(size_t count)
	{
		std::unique_lock<std::mutex> lock(fLock);
		fChanged.wait_for(lock, std::chrono::seconds(3), [&] { return fCodes.size() >= count; });
		return fCodes;
	}
	std::vector<double> Rates()
	{
		std::lock_guard<std::mutex> lock(fLock);
		return fRates;
	}
	std::vector<entry_ref> Refs()
	{
		std::lock_guard<std::mutex> lock(fLock);
		return fRefs;
	}

private:
	std::mutex fLock;
	std::condition_variable fChanged;
	std::vector<uint32> fCodes;
	std::vector<entry_ref> fRefs;
	std::vector<double> fRates;
};

// The media roster is one per process and keeps the software mixer's file
// in the runtime folder it found first: one folder for the whole run.
const std::string kRuntime = [] {
	// mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
	// literal.
	char folder[] = "/tmp/quibo-mpris-runtime-XXXXXX";
	std::string path = mkdtemp(folder) != nullptr ? folder : "/tmp";
	// This initializer runs before main, so both variables are set before the first test can make
	// anything open the mixer.
	setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
	setenv("QUIBO_MIXER", "software", 1);
	// atexit takes a plain function, so the lambda can capture nothing and reads the folder back
	// from the environment. Tests must therefore leave XDG_RUNTIME_DIR as it is.
	atexit([] {
		// The mixer's thread may still touch its file while the process
		// ends: a few bounded tries.
		std::string folder = getenv("XDG_RUNTIME_DIR");
		// At most 20 tries with 5 ms between them, about a tenth of a second in the worst case.
		// The error_code overload keeps a failed removal from throwing while the process exits.
		for (int attempt = 0; attempt < 20; attempt++) {
			std::error_code error;
			std::filesystem::remove_all(folder, error);
			if (!error)
				break;
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	});
	return path;
}();

class MprisServiceTest : public testing::Test
{
protected:
	void SetUp() override
	{
		char folder[] = "/tmp/quibo-mpris-XXXXXX";
		ASSERT_NE(mkdtemp(folder), nullptr);
		fFolder = folder;
		fBus = std::make_unique<PrivateBus>();
		ASSERT_TRUE(fBus->IsRunning()) << "dbus-daemon did not start";
		setenv("DBUS_SESSION_BUS_ADDRESS", fBus->Address().c_str(), 1);

		fPlayer = new FakePlayer();
		fPlayer->Run();
		fApp = new FakeApplication();
		fApp->Run();
		MprisService::Setup setup;
		setup.player = BMessenger(fPlayer);
		setup.application = BMessenger(fApp);
		fService = new MprisService(setup);
		fService->Run();
		ASSERT_EQ(fService->WaitForBus(5000000), B_OK);
		fClient = std::make_unique<BusClient>(fBus->Address());
	}

	void TearDown() override
	{
		// The order matters: the client goes first, then the service, which sends to the
		// application and the player, then those two, and the bus last, when nobody is connected
		// to it any more. Quit requires the looper's lock, hence Lock before each.
		fClient.reset();
		if (fService != nullptr && fService->Lock())
			fService->Quit();
		// The casts give the braced list one element type. Without them the two different pointer
		// types could not be deduced.
		for (BLooper* looper : {static_cast<BLooper*>(fApp), static_cast<BLooper*>(fPlayer)}) {
			if (looper != nullptr && looper->Lock())
				looper->Quit();
		}
		fBus.reset();
		unsetenv("DBUS_SESSION_BUS_ADDRESS");
		std::string command = "rm -rf " + fFolder;
		EXPECT_EQ(system(command.c_str()), 0);
	}

	entry_ref MakeFile(const std::string& name)
	{
		std::string path = fFolder + "/" + name;
		// The one byte only makes the file exist. Tests that need real audio write over it
		// afterwards, and the ref stays valid because it names a folder and an entry in it, not
		// the file's own inode.
		std::ofstream(path) << "x";
		struct stat dir;
		// The ref identifies the file by the device and inode of its folder plus the name, and
		// directoryPath carries the folder in text form.
		stat(fFolder.c_str(), &dir);
		entry_ref ref(int64(dir.st_dev), int64(dir.st_ino), name.c_str());
		ref.directoryPath = fFolder;
		return ref;
	}

	// A report, once it has settled and what it changed is announced.
	void ReportAndWait(uint32 status, const entry_ref* ref, int64 length, bool ended = false,
	                   const std::function<void(BMessage*)>& more = nullptr)
	{
		fPlayer->Report(status, ref, length, ended, more);
		Settle();
	}

	// Until what reached the service is announced and the client has
	// taken the signals (they come before the answer to a call).
	void Settle()
	{
		// A failed ASSERT returns from this helper only, not from the test that called it; the
		// test goes on and is marked as failed.
		ASSERT_EQ(fService->WaitForSettled(3000000), B_OK);
		// The value is thrown away. What counts is the round trip, which puts the signals sent so
		// far ahead of the answer.
		fClient->GetString(kPlayer, "PlaybackStatus");
		fClient->WaitFor([] { return true; });
	}

	std::string fFolder;
	std::unique_ptr<PrivateBus> fBus;
	FakePlayer* fPlayer = nullptr;
	FakeApplication* fApp = nullptr;
	MprisService* fService = nullptr;
	std::unique_ptr<BusClient> fClient;
};

TEST_F(MprisServiceTest, RootPropertiesDescribeThePlayer)
{
	// What the .desktop entry's own group says (not its actions'), read
	// from it here.
	std::ifstream entry(QUIBO_DESKTOP_ENTRY);
	std::string name, types;
	for (std::string line; std::getline(entry, line) && line.rfind("[Desktop Action", 0) != 0;) {
		if (line.rfind("Name=", 0) == 0)
			name = line.substr(5);
		else if (line.rfind("MimeType=", 0) == 0)
			types = line.substr(9);
	}
	std::vector<std::string> mimeTypes;
	std::istringstream split(types);
	for (std::string type; std::getline(split, type, ';');) {
		if (!type.empty())
			mimeTypes.push_back(type);
	}
	ASSERT_FALSE(name.empty());
	ASSERT_GT(mimeTypes.size(), 10u);
	EXPECT_EQ(fClient->GetString(kRoot, "Identity"), name);
	EXPECT_EQ(fClient->GetString(kRoot, "DesktopEntry"), "QuiboKeyboardPlayer");
	struct {
		const char* name;
		bool value;
	} flags[] = {{"CanQuit", true}, {"CanRaise", false}, {"HasTrackList", false}};
	for (const auto& flag : flags)
		EXPECT_EQ(fClient->GetBool(kRoot, flag.name), flag.value) << flag.name;

	for (auto [name, expected] :
	     {std::pair<const char*, std::vector<std::string>>{"SupportedUriSchemes", {"file"}},
	      {"SupportedMimeTypes", mimeTypes}}) {
		sd_bus_message* reply = fClient->GetProperty(kRoot, name, "as");
		ASSERT_NE(reply, nullptr) << name;
		std::vector<std::string> values;
		char** strv = nullptr;
		ASSERT_GE(sd_bus_message_read_strv(reply, &strv), 0);
		for (char** s = strv; s != nullptr && *s != nullptr; s++) {
			values.push_back(*s);
			free(*s);
		}
		free(strv);
		sd_bus_message_unref(reply);
		EXPECT_EQ(values, expected) << name;
	}
}

TEST_F(MprisServiceTest, MethodsPostTheKeyFilterCommands)
{
	// Play depends on the player's status: it toggles only a player that
	// does not play. Pause is the application's pause command, which never
	// starts playing, whatever the status. The Next after each proves that
	// nothing else was posted before it.
	struct Case {
		// An empty codes list means the call is answered without error but posts nothing.
		uint32 status;
		const char* method;
		std::vector<uint32> codes;
	} cases[] = {
	        {FourCC("paus"), "PlayPause", {FourCC("play")}},
	        {FourCC("play"), "PlayPause", {FourCC("play")}},
	        {FourCC("emty"), "Play", {FourCC("play")}},
	        {FourCC("paus"), "Play", {FourCC("play")}},
	        {FourCC("play"), "Play", {}},
	        {FourCC("play"), "Pause", {FourCC("paus")}},
	        {FourCC("emty"), "Pause", {FourCC("paus")}},
	        {FourCC("play"), "Stop", {FourCC("stop")}},
	        {FourCC("play"), "Previous", {FourCC("prev")}},
	        {FourCC("emty"), "Raise", {}},
	};
	// The application's record is never cleared, so this list grows along with it and is compared
	// as a whole: after the first case it holds "play" and "next", after the second those two
	// twice.
	std::vector<uint32> expected;
	for (const Case& c : cases) {
		// This sets the status the player answers with and also reports it, so the service sees
		// the same status whether it asks or remembers.
		ReportAndWait(c.status, nullptr, 0);
		const char* interface = strcmp(c.method, "Raise") == 0 ? kRoot : kPlayer;
		// Call gives an empty string on success and the name of the D-Bus error otherwise.
		EXPECT_EQ(fClient->Call(interface, c.method), "") << c.method;
		EXPECT_EQ(fClient->Call(kPlayer, "Next"), "");
		expected.insert(expected.end(), c.codes.begin(), c.codes.end());
		expected.push_back(FourCC("next"));
		EXPECT_EQ(fApp->WaitForCodes(expected.size()), expected)
		        << c.method << " with status " << std::hex << c.status;
	}

	EXPECT_EQ(fClient->Call(kRoot, "Quit"), "");
	expected.push_back(B_QUIT_REQUESTED);
	EXPECT_EQ(fApp->WaitForCodes(expected.size()), expected);
}

std::map<std::string, std::string> MetadataStrings(BusClient& client);

TEST_F(MprisServiceTest, StatusReportsBecomeStatusAndMetadata)
{
	entry_ref song = MakeFile("song.wav");
	entry_ref plain = MakeFile("a b%.wav");

	ReportAndWait(FourCC("play"), &song, 3000001, false, [](BMessage* report) {
		report->AddString("title", "The Song");
		report->AddString("artist", "The Band");
		report->AddString("album", "The Album");
		report->AddString("albumartist", "Various");
		report->AddString("genre", "Jazz");
		report->AddInt32("track", 7);
		report->AddInt32("disc", 2);
	});
	EXPECT_EQ(fClient->Signals("Metadata"), fClient->Signals("PlaybackStatus"));
	EXPECT_EQ(fClient->GetString(kPlayer, "PlaybackStatus"), "Playing");
	EXPECT_TRUE(fClient->GetBool(kPlayer, "CanSeek"));

	sd_bus_message* reply = fClient->GetProperty(kPlayer, "Metadata", "a{sv}");
	ASSERT_NE(reply, nullptr);
	std::string trackId, title, url, artist, albumArtist, genre;
	int64_t length = -1;
	int32_t trackNumber = 0, discNumber = 0;
	// The first item of a list of texts.
	auto first = [&](std::string* value) {
		sd_bus_message_enter_container(reply, 'v', "as");
		char** strv = nullptr;
		sd_bus_message_read_strv(reply, &strv);
		if (strv != nullptr && strv[0] != nullptr)
			*value = strv[0];
		for (char** s = strv; s != nullptr && *s != nullptr; s++)
			free(*s);
		free(strv);
		sd_bus_message_exit_container(reply);
	};
	ASSERT_GT(sd_bus_message_enter_container(reply, 'a', "{sv}"), 0);
	while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
		const char* key = nullptr;
		const char* text = nullptr;
		sd_bus_message_read(reply, "s", &key);
		std::string k = key;
		if (k == "mpris:trackid" && sd_bus_message_read(reply, "v", "o", &text) >= 0)
			trackId = text;
		else if (k == "mpris:length")
			sd_bus_message_read(reply, "v", "x", &length);
		else if (k == "xesam:title" && sd_bus_message_read(reply, "v", "s", &text) >= 0)
			title = text;
		else if (k == "xesam:url" && sd_bus_message_read(reply, "v", "s", &text) >= 0)
			url = text;
		else if (k == "xesam:artist")
			first(&artist);
		else if (k == "xesam:albumArtist")
			first(&albumArtist);
		else if (k == "xesam:genre")
			first(&genre);
		else if (k == "xesam:trackNumber")
			sd_bus_message_read(reply, "v", "i", &trackNumber);
		else if (k == "xesam:discNumber")
			sd_bus_message_read(reply, "v", "i", &discNumber);
		else
			sd_bus_message_skip(reply, "v");
		sd_bus_message_exit_container(reply);
	}
	sd_bus_message_unref(reply);
	EXPECT_EQ(trackId.rfind("/org/quibo/KeyboardPlayer/Track/", 0), 0u) << trackId;
	EXPECT_EQ(length, 3000001);
	EXPECT_EQ(title, "The Song");
	EXPECT_EQ(artist, "The Band");
	EXPECT_EQ(albumArtist, "Various");
	EXPECT_EQ(genre, "Jazz");
	EXPECT_EQ(trackNumber, 7);
	EXPECT_EQ(discNumber, 2);
	EXPECT_EQ(url, "file://" + fFolder + "/song.wav");
	EXPECT_EQ(MetadataStrings(*fClient)["xesam:album"], "The Album");

	// A lasting change is announced; the file name stands in for a title,
	// and what a file does not say is left out.
	ReportAndWait(FourCC("paus"), &song, 3000001, true);
	EXPECT_EQ(fClient->GetString(kPlayer, "PlaybackStatus"), "Paused");
	ReportAndWait(FourCC("play"), &plain, 1000);
	EXPECT_EQ(fClient->GetString(kPlayer, "PlaybackStatus"), "Playing");
	std::map<std::string, std::string> plainStrings = MetadataStrings(*fClient);
	ReportAndWait(FourCC("play"), &song, 3000001, false,
	              [](BMessage* report) { report->AddString("title", "caf\xe9"); });
	EXPECT_EQ(MetadataStrings(*fClient)["xesam:title"], "caf\xef\xbf\xbd");
	EXPECT_EQ(plainStrings["xesam:title"], "a b%.wav");
	for (const char* key : {"xesam:album", "xesam:artist", "xesam:albumArtist", "xesam:genre",
	                        "xesam:trackNumber", "xesam:discNumber"})
		EXPECT_EQ(plainStrings.count(key), 0u) << key;
	ReportAndWait(FourCC("emty"), nullptr, 0);
	EXPECT_EQ(fClient->GetString(kPlayer, "PlaybackStatus"), "Stopped");
	EXPECT_FALSE(fClient->GetBool(kPlayer, "CanSeek"));
}

// The reports of one step (a file ends and the next starts: paused, then
// playing; Next: stopped without a file, then playing) are announced as
// where they end, and only what differs from what was announced before.
TEST_F(MprisServiceTest, BurstOfReportsIsAnnouncedAsItsFinalState)
{
	entry_ref first = MakeFile("first.wav");
	entry_ref second = MakeFile("second.wav");
	entry_ref third = MakeFile("third.wav");
	ReportAndWait(FourCC("play"), &first, 1000);
	// The list holds the announced values in order. The stopped state the service began with is
	// not in it, since it was never a change.
	ASSERT_EQ(fClient->StatusValues(), std::vector<std::string>{"Playing"});
	const int metadata = fClient->Signals("Metadata");

	// End of file, then the next one.
	fPlayer->Report(FourCC("paus"), &first, 1000, true);
	// There is no Settle between the two reports: they must reach the service as one burst, or the
	// intermediate "Paused" would rightly be announced.
	fPlayer->Report(FourCC("play"), &second, 1000);
	Settle();
	// Next: the player ejects, then loads and plays.
	fPlayer->Report(FourCC("emty"), nullptr, 0);
	fPlayer->Report(FourCC("play"), &third, 1000);
	Settle();
	EXPECT_EQ(fClient->StatusValues(), std::vector<std::string>{"Playing"});
	// One signal for second.wav and one for third.wav. The moment without a file in the second
	// burst adds none.
	EXPECT_EQ(fClient->Signals("Metadata"), metadata + 2);
	// The single signal is the change to true with the first file. The ejection would have made it
	// false for a moment, but it was over before the burst settled.
	EXPECT_EQ(fClient->Signals("CanSeek"), 1);

	// A burst that ends where it began announces nothing.
	const int changes = fClient->Signals("PropertiesChanged");
	fPlayer->Report(FourCC("paus"), &third, 1000);
	fPlayer->Report(FourCC("play"), &third, 1000);
	Settle();
	EXPECT_EQ(fClient->Signals("PropertiesChanged"), changes);

	// A change that lasts is announced, once.
	ReportAndWait(FourCC("paus"), &third, 1000);
	ReportAndWait(FourCC("emty"), nullptr, 0);
	// The extra parentheses keep the commas in the braces from being read as macro arguments.
	EXPECT_EQ(fClient->StatusValues(), (std::vector<std::string>{"Playing", "Paused", "Stopped"}));
}

// CanPlay, CanPause, CanGoNext and CanGoPrevious are what the application
// says of its playlist, announced when they change.
TEST_F(MprisServiceTest, CanPropertiesFollowThePlayList)
{
	const char* const names[] = {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"};
	struct Case {
		const char* what;
		// As the rows show, the first flag set makes all four properties false, the second flag
		// gives CanGoNext and the third CanGoPrevious. CanPlay and CanPause need only a playlist
		// that is not empty. The default state behaves like an empty one.
		MprisService::PlayListState state;
		bool expected[4];
	} cases[] = {
	        {"nothing told yet", {}, {false, false, false, false}},
	        {"first of several", {false, true, false}, {true, true, true, false}},
	        {"the same again", {false, true, false}, {true, true, true, false}},
	        {"in the middle", {false, true, true}, {true, true, true, true}},
	        {"the last", {false, false, true}, {true, true, false, true}},
	        {"emptied", {true, false, false}, {false, false, false, false}},
	};
	// A small model of what should have been announced: a property's count goes up only when its
	// expected value differs from the row before. CanGoNext, for instance, turns true at "first of
	// several" (1) and false at "the last" (2), and stays at 2 when the list is emptied.
	bool was[4] = {};
	int signals[4] = {};
	for (const Case& c : cases) {
		// The first row checks the service as it starts. The std::string makes this compare the
		// text and not two pointers.
		if (c.what != std::string("nothing told yet"))
			fService->SetPlayList(c.state);
		Settle();
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(fClient->GetBool(kPlayer, names[i]), c.expected[i])
			        << c.what << " " << names[i];
			signals[i] += was[i] != c.expected[i];
			was[i] = c.expected[i];
			EXPECT_EQ(fClient->Signals(names[i]), signals[i]) << c.what << " " << names[i];
		}
	}
	// The playlist's state goes along with a report, and a report keeps it.
	entry_ref song = MakeFile("song.wav");
	// No Settle follows, so the playlist's state and the report are taken in the same round, and
	// neither may overwrite the other.
	fService->SetPlayList({false, true, false});
	ReportAndWait(FourCC("play"), &song, 1000);
	EXPECT_TRUE(fClient->GetBool(kPlayer, "CanGoNext"));
	EXPECT_TRUE(fClient->GetBool(kPlayer, "CanPause"));
}

// The speed: asked of the application, shown as the player reports it,
// and announced; 0 is a pause, and outside the range is refused.
TEST_F(MprisServiceTest, RateIsTheSpeedAndZeroPauses)
{
	EXPECT_EQ(fClient->GetDouble(kPlayer, "Rate"), 1.0);
	EXPECT_EQ(fClient->GetDouble(kPlayer, "MinimumRate"), 0.5);
	EXPECT_EQ(fClient->GetDouble(kPlayer, "MaximumRate"), 2.0);
	EXPECT_EQ(fClient->SetDouble("Rate", 1.5), "");
	EXPECT_EQ(fClient->SetDouble("Rate", 0.5), "");
	for (double rate : {2.5, 0.4, -1.0, std::nan("")})
		EXPECT_EQ(fClient->SetDouble("Rate", rate), SD_BUS_ERROR_INVALID_ARGS) << rate;
	EXPECT_EQ(fApp->WaitForCodes(2), (std::vector<uint32>{FourCC("rate"), FourCC("rate")}));
	EXPECT_EQ(fApp->Rates(), (std::vector<double>{1.5, 0.5}));
	// What the player plays at is what the property shows.
	EXPECT_EQ(fClient->GetDouble(kPlayer, "Rate"), 1.0);
	int before = fClient->Signals("Rate");
	fPlayer->Report(FourCC("play"), nullptr, 0, false,
	                [](BMessage* report) { report->AddDouble("rate", 1.5); });
	Settle();
	EXPECT_EQ(fClient->GetDouble(kPlayer, "Rate"), 1.5);
	EXPECT_EQ(fClient->Signals("Rate"), before + 1);
	// 0 is Pause, and only that: the Next after it shows nothing else came.
	EXPECT_EQ(fClient->SetDouble("Rate", 0.0), "");
	EXPECT_EQ(fClient->Call(kPlayer, "Next"), "");
	EXPECT_EQ(fApp->WaitForCodes(4), (std::vector<uint32>{FourCC("rate"), FourCC("rate"),
	                                                      FourCC("paus"), FourCC("next")}));
	// A report without a rate keeps the one known.
	ReportAndWait(FourCC("paus"), nullptr, 0);
	EXPECT_EQ(fClient->GetDouble(kPlayer, "Rate"), 1.5);
}

TEST_F(MprisServiceTest, TrackIdChangesWithTheFileOnly)
{
	entry_ref first = MakeFile("first.wav");
	entry_ref second = MakeFile("second.wav");
	// Only the first entry of the dictionary is read, so this relies on the track id being sent
	// first. A value that is no object path fails the read and gives an empty string. Releasing a
	// null message is harmless in sd-bus.
	auto trackId = [&] {
		sd_bus_message* reply = fClient->GetProperty(kPlayer, "Metadata", "a{sv}");
		std::string id;
		const char* key = nullptr;
		const char* path = nullptr;
		if (reply != nullptr && sd_bus_message_enter_container(reply, 'a', "{sv}") > 0 &&
		    sd_bus_message_enter_container(reply, 'e', "sv") > 0 &&
		    sd_bus_message_read(reply, "s", &key) >= 0 &&
		    sd_bus_message_read(reply, "v", "o", &path) >= 0)
			id = path;
		sd_bus_message_unref(reply);
		return id;
	};
	// Before any file is reported, the id is the constant for no track, not an empty path.
	EXPECT_EQ(trackId(), quibo::kMprisNoTrack);
	ReportAndWait(FourCC("play"), &first, 1000);
	std::string one = trackId();
	ReportAndWait(FourCC("paus"), &first, 1000);
	EXPECT_EQ(trackId(), one);
	ReportAndWait(FourCC("play"), &second, 1000);
	EXPECT_NE(trackId(), one);
}

TEST_F(MprisServiceTest, SeekAndSetPositionGoThroughThePlayer)
{
	entry_ref song = MakeFile("song.wav");
	ReportAndWait(FourCC("play"), &song, 10000000);
	fPlayer->SetTime(2000000);
	// The position comes from the player when it is asked for; no report was sent after SetTime.
	EXPECT_EQ(fClient->GetInt64(kPlayer, "Position"), 2000000);

	// Seek is relative and clamps at the start; past the end it is Next.
	EXPECT_EQ(fClient->Call(kPlayer, "Seek", "x", int64_t(1500000)), "");
	// The player's time is still 2000000. The first Seek therefore asks for 2000000 + 1500000 =
	// 3500000, and this one for 2000000 - 5000000 = -3000000, which becomes 0. The INT64_MAX below
	// would overflow if simply added to the position, and has to count as past the end.
	EXPECT_EQ(fClient->Call(kPlayer, "Seek", "x", int64_t(-5000000)), "");
	EXPECT_EQ(fClient->Call(kPlayer, "Seek", "x", int64_t(INT64_MAX)), "");
	// The Next posted for the third Seek sends no signal, so two are awaited, and the last one
	// carries the clamped 0.
	ASSERT_TRUE(fClient->WaitFor([&] { return fClient->Signals("Seeked") >= 2; }));
	EXPECT_EQ(fClient->LastSeeked(), 0);
	EXPECT_EQ(fApp->WaitForCodes(1), std::vector<uint32>{FourCC("next")});

	// SetPosition only for the current track and inside it.
	std::string current;
	{
		sd_bus_message* reply = fClient->GetProperty(kPlayer, "Metadata", "a{sv}");
		const char* key = nullptr;
		const char* path = nullptr;
		sd_bus_message_enter_container(reply, 'a', "{sv}");
		sd_bus_message_enter_container(reply, 'e', "sv");
		sd_bus_message_read(reply, "s", &key);
		sd_bus_message_read(reply, "v", "o", &path);
		// The path belongs to the message and must be copied before the message is released.
		current = path;
		sd_bus_message_unref(reply);
	}
	// Calls that do not fit are ignored without an error: a foreign track id, a position equal to
	// the length of 10000000, and a negative one. Only the fourth call moves the player.
	EXPECT_EQ(fClient->Call(kPlayer, "SetPosition", "ox", "/org/other/Track/1", int64_t(5)), "");
	EXPECT_EQ(fClient->Call(kPlayer, "SetPosition", "ox", current.c_str(), int64_t(10000000)), "");
	EXPECT_EQ(fClient->Call(kPlayer, "SetPosition", "ox", current.c_str(), int64_t(-1)), "");
	EXPECT_EQ(fClient->Call(kPlayer, "SetPosition", "ox", current.c_str(), int64_t(4000000)), "");
	ASSERT_TRUE(fClient->WaitFor([&] { return fClient->Signals("Seeked") >= 3; }));
	EXPECT_EQ(fClient->LastSeeked(), 4000000);
	// Exactly three seeks reached the player, so the ignored calls left no trace there. None is
	// -2, so all of them were sloppy.
	EXPECT_EQ(fPlayer->Seeks(), (std::vector<int64>{3500000, 0, 4000000}));

	// Nothing to seek in while stopped.
	ReportAndWait(FourCC("emty"), nullptr, 0);
	EXPECT_EQ(fClient->Call(kPlayer, "Seek", "x", int64_t(1000)), "");
	// The id is the one that was valid a moment ago, but without a file there is no current track
	// for it to match.
	EXPECT_EQ(fClient->Call(kPlayer, "SetPosition", "ox", current.c_str(), int64_t(1000)), "");
	EXPECT_EQ(fPlayer->Seeks().size(), 3u);

	// A seek the application made (the seek keys) is signalled as well,
	// without asking the player again.
	ReportAndWait(FourCC("paus"), &song, 10000000);
	fService->Seeked(7000000);
	ASSERT_TRUE(fClient->WaitFor([&] { return fClient->Signals("Seeked") >= 4; }));
	EXPECT_EQ(fClient->LastSeeked(), 7000000);
	EXPECT_EQ(fPlayer->Seeks().size(), 3u);
}

// While the player's looper is held up (a request waits for it), the
// properties answer from the state the interface last had: the position
// the player told last, moved on while it plays, never a made-up 0.
TEST_F(MprisServiceTest, AHeldPlayerIsAnsweredFromTheLastState)
{
	entry_ref song = MakeFile("song.wav");
	const int64 kLength = 60000000;
	using Clock = std::chrono::steady_clock;
	auto hold = [&](const std::function<void()>& whileHeld) {
		std::atomic<bool> held{false}, release{false};
		std::thread holder([&] {
			fPlayer->Lock();
			held = true;
			while (!release)
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			fPlayer->Unlock();
		});
		while (!held)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		whileHeld();
		release = true;
		holder.join();
	};
	auto msSince = [](Clock::time_point start) {
		return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
	};

	ReportAndWait(FourCC("play"), &song, kLength);
	fPlayer->SetTime(2000000);
	ASSERT_EQ(fClient->GetInt64(kPlayer, "Position"), 2000000);
	const Clock::time_point known = Clock::now();
	hold([&] {
		const Clock::time_point start = Clock::now();
		const int64_t position = fClient->GetInt64(kPlayer, "Position");
		const double answered = msSince(start);
		// Playing: on from where it was told, by no more than the time since.
		EXPECT_GE(position, 2000000);
		EXPECT_LE(position, 2000000 + int64_t(msSince(known) * 1000));
		EXPECT_LT(answered, 1000) << "Position waited on the held player";
		EXPECT_EQ(fClient->GetString(kPlayer, "PlaybackStatus"), "Playing");
		EXPECT_EQ(MetadataStrings(*fClient)["xesam:title"], "song.wav");
	});

	ReportAndWait(FourCC("paus"), &song, kLength);
	fPlayer->SetTime(3000000);
	ASSERT_EQ(fClient->GetInt64(kPlayer, "Position"), 3000000);
	hold([&] {
		// Paused: where it was told, as it is.
		EXPECT_EQ(fClient->GetInt64(kPlayer, "Position"), 3000000);
		EXPECT_EQ(fClient->GetString(kPlayer, "PlaybackStatus"), "Paused");
	});
	// A seek the application made is where the play goes on.
	fService->Seeked(5000000);
	ASSERT_TRUE(fClient->WaitFor([&] { return fClient->Signals("Seeked") >= 1; }));
	hold([&] { EXPECT_EQ(fClient->GetInt64(kPlayer, "Position"), 5000000); });
}

// The Metadata entries whose values are strings, by key.
std::map<std::string, std::string> MetadataStrings(BusClient& client)
{
	std::map<std::string, std::string> strings;
	sd_bus_message* reply = client.GetProperty(kPlayer, "Metadata", "a{sv}");
	if (reply == nullptr || sd_bus_message_enter_container(reply, 'a', "{sv}") <= 0) {
		sd_bus_message_unref(reply);
		return strings;
	}
	while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
		const char* key = nullptr;
		const char* text = nullptr;
		sd_bus_message_read(reply, "s", &key);
		const char* contents = nullptr;
		if (sd_bus_message_peek_type(reply, nullptr, &contents) >= 0 && contents != nullptr &&
		    strcmp(contents, "s") == 0 && sd_bus_message_read(reply, "v", "s", &text) >= 0)
			strings[key] = text;
		else if (sd_bus_message_skip(reply, "v") >= 0)
			strings[key] = ""; // present, not a text

		sd_bus_message_exit_container(reply);
	}
	sd_bus_message_unref(reply);
	return strings;
}

std::string Output(const std::string& command)
{
	// A command that cannot be started gives an empty string, and the exit status is not looked
	// at. The output may be binary: it is appended by length, so zero bytes are kept.
	std::string output;
	FILE* pipe = popen(command.c_str(), "r");
	if (pipe == nullptr)
		return output;
	char buffer[4096];
	size_t got;
	while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
		output.append(buffer, got);
	pclose(pipe);
	return output;
}

// A picture's pixels, decoded by ffmpeg as RGB.
std::string Pixels(const std::string& path)
{
	// Comparing decoded pixels makes the check independent of the container around the picture. A
	// file ffmpeg cannot read gives an empty string, so callers must check that what they compare
	// with is not empty.
	return Output("ffmpeg -loglevel error -i '" + path +
	              "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
}

// A FLAC picture block (the value of Vorbis' METADATA_BLOCK_PICTURE,
// before base64): front cover, its type, no description, no sizes.
std::string FlacPictureBlock(const std::string& type, const std::string& bytes)
{
	std::string block;
	// Appends a 32-bit number with the highest byte first: 3 becomes the bytes 00 00 00 03.
	auto word = [&](uint32_t value) {
		for (int shift = 24; shift >= 0; shift -= 8)
			block += char((value >> shift) & 0xff);
	};
	word(3);
	// Type and picture data are each preceded by their length in bytes, 9 for "image/png". The
	// description is just a length of zero.
	word(uint32_t(type.size()));
	block += type;
	word(0);
	for (int i = 0; i < 4; i++)
		word(0);
	word(uint32_t(bytes.size()));
	block += bytes;
	return block;
}

std::string Base64(const std::string& bytes)
{
	static const char* const kDigits =
	        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string text;
	for (size_t i = 0; i < bytes.size(); i += 3) {
		const size_t count = std::min<size_t>(3, bytes.size() - i);
		// Three bytes make a group of 24 bits, with zeros for bytes past the end. The uint8_t cast
		// keeps bytes from 0x80 up from being sign-extended over the rest of the group.
		uint32_t group = 0;
		for (size_t j = 0; j < 3; j++)
			group = group << 8 | (j < count ? uint8_t(bytes[i + j]) : 0);
		// A group of count bytes gives count + 1 digits, and '=' fills it up to four. A lone byte
		// 0x4d makes the group 0x4d0000, whose first two digits are 19 and 16, so the text is
		// "TQ==".
		for (size_t j = 0; j < 4; j++)
			text += j <= count ? kDigits[(group >> (18 - 6 * j)) & 63] : '=';
	}
	return text;
}

// mpris:artUrl: the embedded picture of every tag format, cached under
// its content's name; a cover image of the folder; no key for neither.
TEST_F(MprisServiceTest, ArtUrlNamesTheEmbeddedPictureOrTheFolderCover)
{
	const std::string cache = fFolder + "/cache";
	setenv("XDG_CACHE_HOME", cache.c_str(), 1);
	const std::string png = fFolder + "/picture.png", jpeg = fFolder + "/picture.jpg";
	ASSERT_EQ(system(("ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48 -frames:v 1 '" + png +
	                  "' && ffmpeg -loglevel error -f lavfi -i testsrc2=size=40x30 -frames:v 1 '" +
	                  jpeg + "'")
	                         .c_str()),
	          0);
	const std::string pngBytes = Output("cat '" + png + "'");
	const std::string withPicture =
	        " -map 0:a -map 1:v -c:v copy -disposition:v attached_pic -metadata:s:v "
	        "comment='Cover (front)' ";
	struct Case {
		const char* name;
		std::string make;    // the ffmpeg arguments after the tone's input
		const char* picture; // embedded: the picture it holds; "": none
	};
	const Case cases[] = {
	        {"id3.mp3", "-i '" + png + "'" + withPicture + "-c:a libmp3lame -id3v2_version 3",
	         "png"},
	        {"picture.flac", "-i '" + jpeg + "'" + withPicture + "-c:a flac", "jpg"},
	        {"covr.m4a", "-i '" + jpeg + "'" + withPicture + "-c:a aac", "jpg"},
	        {"comment.ogg",
	         "-c:a libvorbis -metadata METADATA_BLOCK_PICTURE=" +
	                 Base64(FlacPictureBlock("image/png", pngBytes)),
	         "png"},
	        {"plain.wav", "", ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = fFolder + "/" + c.name;
		entry_ref ref = MakeFile(c.name);
		ASSERT_EQ(system(("ffmpeg -y -loglevel error -f lavfi -i sine=duration=1 " + c.make + " '" +
		                  path + "'")
		                         .c_str()),
		          0);
		// The player holds the picture its opening of the file read.
		BMediaFile file(&ref);
		ASSERT_EQ(file.InitCheck(), B_OK);
		std::shared_ptr<const quibo::MediaPicture> embedded = file.Picture();
		EXPECT_EQ(embedded != nullptr, c.picture[0] != '\0');
		EXPECT_EQ(file.Tags().hasPicture, embedded != nullptr);
		fPlayer->SetPicture(ref, embedded ? embedded->bytes : "", embedded ? embedded->type : "");
		ReportAndWait(FourCC("play"), &ref, 1000000, false,
		              [&](BMessage* report) { report->AddBool("picture", embedded != nullptr); });
		std::map<std::string, std::string> metadata = MetadataStrings(*fClient);
		EXPECT_EQ(metadata["xesam:url"], "file://" + path);
		if (c.picture[0] == '\0') {
			EXPECT_EQ(metadata.count("mpris:artUrl"), 0u) << metadata["mpris:artUrl"];
			continue;
		}
		std::string picture;
		ASSERT_TRUE(quibo::path_for_file_uri(metadata["mpris:artUrl"], &picture))
		        << metadata["mpris:artUrl"];
		EXPECT_EQ(picture.rfind(cache + "/QuiboKeyboardPlayer/covers/", 0), 0u) << picture;
		EXPECT_EQ(picture.substr(picture.size() - 3), c.picture);
		const std::string expected = Pixels(c.picture == std::string("png") ? png : jpeg);
		EXPECT_FALSE(expected.empty());
		EXPECT_TRUE(Pixels(picture) == expected) << "not the embedded picture: " << picture;
	}
	// The same picture in two files is one file of the cache.
	const std::string covers = cache + "/QuiboKeyboardPlayer/covers";
	auto cached = [&] {
		auto entries = std::filesystem::directory_iterator(covers);
		return size_t(std::distance(begin(entries), end(entries)));
	};
	EXPECT_EQ(cached(), 2u);

	// The cache keeps the newest kMostCachedCovers pictures: a picture
	// written anew removes the oldest.
	std::string pngCached;
	std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now();
	for (const auto& entry : std::filesystem::directory_iterator(covers)) {
		if (entry.path().extension() == ".png")
			pngCached = entry.path();
		std::filesystem::last_write_time(entry.path(), now - std::chrono::hours(1));
	}
	for (int i = 0; i < quibo::kMostCachedCovers - 1; i++) {
		const std::string old = covers + "/old" + std::to_string(i) + ".jpg";
		std::ofstream(old) << "old";
		std::filesystem::last_write_time(old, now - std::chrono::hours(100 - i));
	}
	std::filesystem::remove(pngCached);
	EXPECT_EQ(quibo::cached_cover_url(pngBytes, "image/png"), "file://" + pngCached);
	EXPECT_EQ(cached(), size_t(quibo::kMostCachedCovers));
	EXPECT_FALSE(std::filesystem::exists(covers + "/old0.jpg")) << "the oldest stays";
	EXPECT_TRUE(std::filesystem::exists(covers + "/old1.jpg"));
	EXPECT_TRUE(std::filesystem::exists(pngCached));

	// A folder's cover, in any case, for a file without a picture of its
	// own; the front image only where there is no cover.
	const std::string album = fFolder + "/album";
	std::filesystem::create_directory(album);
	ASSERT_EQ(system(("cp '" + fFolder + "/plain.wav' '" + album + "/song.wav' && cp '" + jpeg +
	                  "' '" + album + "/Front.jpg'")
	                         .c_str()),
	          0);
	struct stat folder;
	stat(album.c_str(), &folder);
	entry_ref song(int64(folder.st_dev), int64(folder.st_ino), "song.wav");
	song.directoryPath = album;
	entry_ref other = MakeFile("other.wav");
	ReportAndWait(FourCC("play"), &song, 1000000);
	EXPECT_EQ(MetadataStrings(*fClient)["mpris:artUrl"], "file://" + album + "/Front.jpg");
	// The folder is read once for its cover while it stays as it was: the
	// files of an album one after another, and back to one.
	const int32 reads = fService->CoverFolderReads();
	ASSERT_EQ(system(("cp '" + album + "/song.wav' '" + album + "/next.wav'").c_str()), 0);
	stat(album.c_str(), &folder);
	entry_ref next(int64(folder.st_dev), int64(folder.st_ino), "next.wav");
	next.directoryPath = album;
	ReportAndWait(FourCC("play"), &next, 1000000);
	const int32 readsAfterChange = fService->CoverFolderReads();
	EXPECT_EQ(readsAfterChange, reads + 1) << "a file was added: the folder is read again";
	ReportAndWait(FourCC("play"), &song, 1000000);
	ReportAndWait(FourCC("play"), &next, 1000000);
	EXPECT_EQ(fService->CoverFolderReads(), readsAfterChange);
	EXPECT_EQ(MetadataStrings(*fClient)["mpris:artUrl"], "file://" + album + "/Front.jpg");
	ASSERT_EQ(system(("cp '" + jpeg + "' '" + album + "/Cover.JPG'").c_str()), 0);
	ReportAndWait(FourCC("play"), &other, 1000000);
	ReportAndWait(FourCC("play"), &song, 1000000);
	EXPECT_EQ(MetadataStrings(*fClient)["mpris:artUrl"], "file://" + album + "/Cover.JPG");
	unsetenv("XDG_CACHE_HOME");
}

TEST_F(MprisServiceTest, OpenUriOpensLocalFilesOnly)
{
	entry_ref song = MakeFile("my song.wav");
	// The escaped blank must be decoded to find the file.
	std::string uri = "file://" + fFolder + "/my%20song.wav";
	EXPECT_EQ(fClient->Call(kPlayer, "OpenUri", "s", uri.c_str()), "");
	ASSERT_EQ(fApp->WaitForCodes(1), std::vector<uint32>{B_REFS_RECEIVED});
	ASSERT_EQ(fApp->Refs().size(), 1u);
	EXPECT_EQ(fApp->Refs()[0], song);

	// The first five are refused for the URI itself: another scheme, another host, an escaped zero
	// byte, an escape cut short, no scheme at all. The last two are well formed but name nothing
	// that can be opened as a file, one missing and one a folder.
	struct {
		std::string uri;
		const char* error;
	} refused[] = {
	        {"http://example.invalid/song.wav", SD_BUS_ERROR_INVALID_ARGS},
	        {"file://otherhost" + fFolder + "/my%20song.wav", SD_BUS_ERROR_INVALID_ARGS},
	        {"file://" + fFolder + "/my%00song.wav", SD_BUS_ERROR_INVALID_ARGS},
	        {"file://" + fFolder + "/my%2", SD_BUS_ERROR_INVALID_ARGS},
	        {"song.wav", SD_BUS_ERROR_INVALID_ARGS},
	        {"file://" + fFolder + "/missing.wav", SD_BUS_ERROR_FILE_NOT_FOUND},
	        {"file://" + fFolder, SD_BUS_ERROR_FILE_NOT_FOUND},
	};
	for (const auto& c : refused)
		EXPECT_EQ(fClient->Call(kPlayer, "OpenUri", "s", c.uri.c_str()), c.error) << c.uri;
	// The refused calls must not have reached the application: the Next comes directly after the
	// one accepted file.
	EXPECT_EQ(fClient->Call(kPlayer, "Next"), "");
	EXPECT_EQ(fApp->WaitForCodes(2), (std::vector<uint32>{B_REFS_RECEIVED, FourCC("next")}));
}

// The player's own stream volume, not the system mixer's (which the volume
// keys keep): the server's report of another program's change is
// announced too.
TEST_F(MprisServiceTest, VolumeIsThePlayersOwnStream)
{
	int before = fClient->Signals("Volume");
	EXPECT_EQ(fClient->SetVolume(0.4), "");
	EXPECT_NEAR(quibo::StreamVolume::Get(), 0.4, 1e-4);
	EXPECT_NEAR(fClient->GetDouble(kPlayer, "Volume"), 0.4, 1e-4);
	ASSERT_TRUE(fClient->WaitFor([&] { return fClient->Signals("Volume") > before; }));

	before = fClient->Signals("Volume");
	double request = 0;
	quibo::StreamVolume::TakeRequest(&request);
	quibo::StreamVolume::Reported(0.7);
	ASSERT_TRUE(fClient->WaitFor([&] { return fClient->Signals("Volume") > before; }));
	EXPECT_NEAR(fClient->GetDouble(kPlayer, "Volume"), 0.7, 1e-4);

	// Out of range is clamped; not a number is refused and changes nothing.
	EXPECT_EQ(fClient->SetVolume(1.5), "");
	EXPECT_NEAR(quibo::StreamVolume::Get(), 1.0, 1e-4);
	EXPECT_EQ(fClient->SetVolume(-1), "");
	EXPECT_NEAR(quibo::StreamVolume::Get(), 0.0, 1e-4);
	EXPECT_EQ(fClient->SetVolume(0.5), "");
	EXPECT_NE(fClient->SetVolume(std::nan("")), "");
	EXPECT_NEAR(quibo::StreamVolume::Get(), 0.5, 1e-4);
}

// playerctl, the client desktops' scripts use, reads and drives the same.
TEST_F(MprisServiceTest, PlayerctlSeesAndDrivesTheService)
{
	if (system("command -v playerctl >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "playerctl is not installed";
	auto playerctl = [](const std::string& arguments) {
		std::string output;
		FILE* pipe =
		        popen(("playerctl -p QuiboKeyboardPlayer " + arguments + " 2>&1").c_str(), "r");
		char buffer[512];
		while (pipe != nullptr && fgets(buffer, sizeof(buffer), pipe) != nullptr)
			output += buffer;
		if (pipe != nullptr)
			pclose(pipe);
		while (!output.empty() && output.back() == '\n')
			output.pop_back();
		return output;
	};
	entry_ref song = MakeFile("song.wav");
	ReportAndWait(FourCC("play"), &song, 5000000, false, [](BMessage* report) {
		report->AddString("title", "The Song");
		report->AddString("artist", "The Band");
	});
	// With nothing in the playlist the client does not even try.
	EXPECT_NE(playerctl("next"), "");
	fService->SetPlayList({false, true, true});
	Settle();
	EXPECT_EQ(playerctl("status"), "Playing");
	EXPECT_EQ(playerctl("metadata title"), "The Song");
	EXPECT_EQ(playerctl("metadata artist"), "The Band");
	EXPECT_EQ(playerctl("metadata mpris:length"), "5000000");

	EXPECT_EQ(playerctl("next"), "");
	EXPECT_EQ(playerctl("play-pause"), "");
	EXPECT_EQ(playerctl("pause"), "");
	EXPECT_EQ(playerctl("stop"), "");
	EXPECT_EQ(fApp->WaitForCodes(4), (std::vector<uint32>{FourCC("next"), FourCC("play"),
	                                                      FourCC("paus"), FourCC("stop")}));

	EXPECT_EQ(playerctl("volume 0.25"), "");
	EXPECT_NEAR(quibo::StreamVolume::Get(), 0.25, 1e-4);
	EXPECT_EQ(playerctl("volume"), "0.250000");
}

TEST(MprisServiceNoBus, SaysSoOnceAndKeepsServingNothing)
{
	// A path that does not exist, so connecting fails right away instead of waiting for an answer.
	// The fixture is not used because its SetUp demands a working bus.
	setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quibo-no-bus", 1);
	auto* player = new FakePlayer();
	player->Run();
	auto* app = new FakeApplication();
	app->Run();
	MprisService::Setup setup;
	setup.player = BMessenger(player);
	setup.application = BMessenger(app);
	// The capture begins before the service exists and ends after it has quit, so it holds the
	// service's whole output, wherever the message is printed.
	testing::internal::CaptureStderr();
	auto* service = new MprisService(setup);
	service->Run();
	status_t status = service->WaitForBus(5000000);
	// Status reports still arrive and are taken without a bus.
	player->Report(FourCC("play"), nullptr, 0);
	// A bare report with none of its fields, which must be taken as well.
	BMessenger(service).SendMessage(FourCC("stan"));
	if (service->Lock())
		service->Quit();
	std::string said = testing::internal::GetCapturedStderr();
	EXPECT_NE(status, B_OK);
	// The wait has to end with the real failure, not by running out of time.
	EXPECT_NE(status, B_TIMED_OUT);
	EXPECT_NE(said.find("no session bus"), std::string::npos) << said;
	// The first and the last occurrence are at the same place, so the message was printed exactly
	// once.
	EXPECT_EQ(said.find("no session bus"), said.rfind("no session bus")) << said;
	for (BLooper* looper : {static_cast<BLooper*>(app), static_cast<BLooper*>(player)}) {
		if (looper->Lock())
			looper->Quit();
	}
	unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(MprisTrack, FileUrisRoundTripAndRefuseWhatIsNotALocalPath)
{
	// Slashes stay, while '#' and '?' are escaped because they would end the path part of a URI.
	// The percent sign becomes %25, or decoding would take it for an escape. Text beyond ASCII is
	// escaped byte by byte, so the two UTF-8 bytes of an accented letter give %C3%A9.
	struct {
		std::string path;
		std::string uri;
	} roundTrips[] = {
	        {"/music/a.wav", "file:///music/a.wav"},
	        {"/music/my song #1?.ogg", "file:///music/my%20song%20%231%3F.ogg"},
	        {"/m/\xc3\xa9t\xc3\xa9.flac", "file:///m/%C3%A9t%C3%A9.flac"},
	        {"/100%.wav", "file:///100%25.wav"},
	};
	for (const auto& c : roundTrips) {
		EXPECT_EQ(quibo::file_uri_for_path(c.path), c.uri);
		std::string path;
		ASSERT_TRUE(quibo::path_for_file_uri(c.uri, &path)) << c.uri;
		EXPECT_EQ(path, c.path);
	}
	std::string path;
	// The scheme may be in capitals, "localhost" counts as this machine, and lower-case hex digits
	// are accepted. An escaped slash decodes to an ordinary one.
	EXPECT_TRUE(quibo::path_for_file_uri("FILE://localhost/a%2fb", &path));
	EXPECT_EQ(path, "/a/b");
	// Among the refused are an address without a path, a foreign host, escapes that are cut short
	// or not hexadecimal, and an escaped zero byte, which would cut the path off in C calls.
	for (const char* bad : {"", "file:", "file://", "file://host/a", "http:///a", "file:///a%",
	                        "file:///a%4", "file:///a%zz", "file:///a%00b", "/plain/path"})
		EXPECT_FALSE(quibo::path_for_file_uri(bad, &path)) << bad;
}

// What a file says in another encoding reaches the bus, which takes only
// UTF-8, with replacement characters.
TEST(MprisTrack, TextsBecomeValidUtf8)
{
	const std::string kBad = "\xef\xbf\xbd";
	const struct {
		std::string text, valid;
	} cases[] = {
	        {"plain", "plain"},
	        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5",
	         "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
	        {"Latin-1 caf\xe9", "Latin-1 caf" + kBad},
	        {"cut \xe2\x82", "cut " + kBad + kBad},
	        {"overlong \xc0\xaf \xe0\x80\xaf",
	         "overlong " + kBad + kBad + " " + kBad + kBad + kBad},
	        {"surrogate \xed\xa0\x80", "surrogate " + kBad + kBad + kBad},
	        {"past U+10FFFF \xf4\x90\x80\x80", "past U+10FFFF " + kBad + kBad + kBad + kBad},
	        {std::string("nul\0in", 6), "nul" + kBad + "in"},
	        {"\xff\xfe", kBad + kBad},
	};
	for (const auto& c : cases)
		EXPECT_EQ(quibo::valid_utf8(c.text), c.valid) << c.text;
}

} // namespace
