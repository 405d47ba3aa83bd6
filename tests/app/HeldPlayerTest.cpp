// The application while the player's looper is held up, as by a file that
// opens on a stalled share: here the test holds the player looper's lock
// for 10 s. What needs no player (the volume commands, the desktop
// interface's properties) answers with its display while it is held; what
// needs it ('next', 'play', 'stop') takes effect in order once it is free.
// How fast each answers is a figure of bench/app; here each must answer
// long before the hold ends.
#include "AppHarness.h"
#include "HeadlessEnvironment.h"
#include "MprisService.h"
#include "PrivateBus.h"
#include "QuiboPlayer.h"
#include "VolumeView.h"
#include "VolumeWindow.h"
#include "app/Looper.h"
#include "app/Messenger.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <mutex>
#include <systemd/sd-bus.h>
#include <vector>

using namespace quibo::test;

namespace
{

using Clock = std::chrono::steady_clock;

const auto kHold = std::chrono::seconds(10);
// Far below the hold: an answer that waits for the player comes after it.
const int kAnswerWithinMs = 3000;

// The player's reports, as a watcher of its own sees them.
class ReportLog : public BLooper
{
public:
	ReportLog() : BLooper("report log") {}

	void MessageReceived(BMessage* message) override
	{
		if (message->what != FourCC("stan"))
			return BLooper::MessageReceived(message);
		int32 status = 0;
		entry_ref ref;
		message->FindInt32("status", &status);
		message->FindRef("ref", &ref);
		std::lock_guard<std::mutex> guard(fLock);
		fReports.emplace_back(uint32(status), ref.name);
	}

	std::vector<std::pair<uint32, std::string>> Reports()
	{
		std::lock_guard<std::mutex> guard(fLock);
		return fReports;
	}

private:
	std::mutex fLock;
	std::vector<std::pair<uint32, std::string>> fReports;
};

class HeldPlayerTest : public testing::Test
{
protected:
	void SetUp() override
	{
		IsolateEnvironment(fFolder);
		MakeFolder(fFolder / "music");
		if (!fBus.Address().empty())
			setenv("DBUS_SESSION_BUS_ADDRESS", fBus.Address().c_str(), 1);
		fApp = std::make_unique<AppHarness>();
		fApp->Run();
	}

	void TearDown() override
	{
		fApp.reset();
		unsetenv("DBUS_SESSION_BUS_ADDRESS");
	}

	// Milliseconds until the condition holds (-1: not within the limit).
	static double MsUntil(const std::function<bool()>& condition)
	{
		auto start = Clock::now();
		if (!WaitUntil(condition, kAnswerWithinMs))
			return -1;
		return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
	}

	// Reads the volume view and when its window is to hide (a show
	// moves that on), window locked.
	template <typename Read>
	auto OnVolume(Read read)
	{
		VolumeWindow* window = fApp->App()->Volume();
		window->Lock();
		auto value = read(window->View(), window->PendingHideTime());
		window->Unlock();
		return value;
	}

	std::string PlaybackStatus()
	{
		sd_bus* bus = nullptr;
		if (sd_bus_new(&bus) < 0)
			return "";
		sd_bus_set_address(bus, fBus.Address().c_str());
		sd_bus_set_bus_client(bus, 1);
		std::string value;
		char* text = nullptr;
		if (sd_bus_start(bus) >= 0 &&
		    sd_bus_get_property_string(bus, "org.mpris.MediaPlayer2.QuiboKeyboardPlayer",
		                               "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
		                               "PlaybackStatus", nullptr, &text) >= 0) {
			value = text;
			free(text);
		}
		sd_bus_flush_close_unref(bus);
		return value;
	}

	PrivateBus fBus; // a session bus of the test's own
	TempFolder fFolder;
	std::unique_ptr<AppHarness> fApp;
};

TEST_F(HeldPlayerTest, VolumeAndStatusAnswerWhileHeldAndPlayerCommandsFollowInOrder)
{
	std::vector<std::string> tracks;
	for (int i = 0; i < 3; i++) {
		tracks.push_back(fFolder / ("music/track" + std::to_string(i) + ".wav"));
		WriteWav(tracks.back(), 20000);
	}
	BMessage opened = RefsMessage(tracks);
	fApp->Send(&opened);
	ASSERT_EQ(fApp->PlayerStatus(), FourCC("play"));
	// The volume away from both ends, so that it can go either way.
	for (const char* code : {"volu", "volu", "vold"})
		fApp->Send(Code(code));
	bool haveBus = !fBus.Address().empty() && fApp->App()->Mpris()->WaitForBus(5000000) == B_OK &&
	               fApp->App()->Mpris()->WaitForSettled(5000000) == B_OK;
	if (haveBus) {
		ASSERT_EQ(PlaybackStatus(), "Playing");
	}

	auto* log = new ReportLog();
	log->Run();
	BMessage watch(FourCC("rgcb")), reply;
	watch.AddMessenger("messenger", BMessenger(log));
	ASSERT_EQ(BMessenger(fApp->App()->Player()).SendMessage(&watch, &reply, 5000000, 5000000),
	          B_OK);
	size_t reportsBefore = 0;
	ASSERT_TRUE(WaitUntil([&] { return (reportsBefore = log->Reports().size()) == 1; }));

	// The hold, from a thread of its own so that the test goes on.
	std::atomic<bool> held{false};
	std::atomic<bool> released{false};
	std::thread holder([&] {
		QuiboPlayer* player = fApp->App()->Player();
		player->Lock();
		held = true;
		std::this_thread::sleep_for(kHold);
		released = true;
		player->Unlock();
	});
	ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
	BMessenger app(fApp->App());

	// 'next' first: an application that waited on the player would stop
	// answering here. The file it chose shows at once (the application
	// knows it); the volume window shows after it.
	app.SendMessage(FourCC("next"));
	EXPECT_GE(MsUntil([&] { return fApp->Title() == "track1.wav"; }), 0);
	// Each command changes the view's value and shows the window again.
	auto answer = [&](const char* code, const std::function<bool(VolumeView*)>& changed) {
		bigtime_t hide = OnVolume([](VolumeView*, bigtime_t time) { return time; });
		app.SendMessage(Code(code));
		return MsUntil([&] {
			return OnVolume(
			        [&](VolumeView* view, bigtime_t time) { return time > hide && changed(view); });
		});
	};
	float volume = OnVolume([](VolumeView* view, bigtime_t) { return view->Volume(0); });
	double down = answer("vold", [&](VolumeView* view) { return view->Volume(0) < volume; });
	volume = OnVolume([](VolumeView* view, bigtime_t) { return view->Volume(0); });
	double up = answer("volu", [&](VolumeView* view) { return view->Volume(0) > volume; });
	int32 muted = OnVolume([](VolumeView* view, bigtime_t) { return view->Muted(); });
	double mute = answer("mute", [&](VolumeView* view) { return view->Muted() != muted; });
	double status = -1;
	if (haveBus) {
		auto start = Clock::now();
		EXPECT_EQ(PlaybackStatus(), "Playing");
		status = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
	}
	app.SendMessage(FourCC("play"));
	app.SendMessage(FourCC("stop"));
	bool answeredWhileHeld = !released.load();
	printf("while the player's looper was held: vold %.1f ms, volu %.1f ms, mute %.1f ms, "
	       "PlaybackStatus %s\n",
	       down, up, mute, haveBus ? (std::to_string(status) + " ms").c_str() : "(no session bus)");
	EXPECT_TRUE(answeredWhileHeld);
	EXPECT_GE(down, 0);
	EXPECT_GE(up, 0);
	EXPECT_GE(mute, 0);
	// Nothing reached the player while it was held.
	EXPECT_EQ(log->Reports().size(), reportsBefore);

	holder.join();
	fApp->Settle();
	// 'next' chose the second file, 'play' paused it, 'stop' ejected it:
	// reached at once, the stop gave up the load still opening, and the
	// pause behind it, so that the first file went straight to empty.
	EXPECT_EQ(PathOf(fApp->Current()), tracks[1]);
	EXPECT_EQ(fApp->PlayerStatus(), FourCC("emty"));
	const uint32 kEmty = FourCC("emty");
	std::vector<std::pair<uint32, std::string>> expected = {{kEmty, ""}};
	// The log is a looper of its own: on a busy machine its last reports
	// may still be on their way when the application has settled.
	WaitUntil([&] { return log->Reports().size() >= reportsBefore + expected.size(); });
	std::vector<std::pair<uint32, std::string>> reports = log->Reports();
	reports.erase(reports.begin(), reports.begin() + long(reportsBefore));
	EXPECT_EQ(reports, expected);
	if (haveBus) {
		fApp->App()->Mpris()->WaitForSettled(5000000);
		EXPECT_EQ(PlaybackStatus(), "Stopped");
	}
	if (log->Lock())
		log->Quit();
}

} // namespace
