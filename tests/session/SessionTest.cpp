// The player program through a laptop's day, end to end: the login manager's
// sleep on a private system bus, a power cut in the middle of a long file, a
// kept place that no longer fits its file, and sound devices that come and
// go on the test's pulse server (null sinks loaded and unloaded).
#include "LoginStandIn.h"
#include "PlayerFixture.h"
#include "PrivateBus.h"
#include "storage/RefForPath.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/stat.h>

namespace
{

using namespace quibo::e2e;
using quibo::test::LoginStandIn;
using quibo::test::PrivateBus;

std::string Trimmed(std::string text)
{
	while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
		text.pop_back();
	return text;
}

std::string Playerctl(const std::string& arguments)
{
	return Trimmed(Shell("playerctl -p QuiboKeyboardPlayer " + arguments + " 2>/dev/null"));
}

// The play position the desktop interface reports, in seconds; -1 for none.
double Position()
{
	std::string text = Playerctl("position");
	return text.empty() ? -1 : atof(text.c_str());
}

// A tone of exactly this length, made by sox (a WAV file knows its length
// to the frame).
void MakeExactTone(const std::string& path, double frequency, double seconds)
{
	int status;
	Shell("sox -n -r 44100 -c 2 '" + path + "' synth " + std::to_string(seconds) + " sine " +
	              std::to_string(frequency),
	      &status);
	if (status != 0)
		throw std::runtime_error("sox could not make " + path);
}

class SessionTest : public PlayerTest
{
protected:
	void TearDown() override
	{
		PlayerTest::TearDown();
		unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
	}

	std::string StateFile() { return fFolder / "config/QuiboKeyboardPlayer/state"; }

	// The place in the saved state, in microseconds; -1 for none.
	int64_t SavedPlace()
	{
		std::string data = ReadFile(StateFile());
		BMessage saved;
		int64 place = -1;
		if (saved.Unflatten(data.data(), data.size()) != B_OK ||
		    saved.FindInt64("position", &place) != B_OK)
			return -1;
		return place;
	}

	// A system bus of the test's own: everyone may own and call anything.
	std::unique_ptr<PrivateBus> StartSystemBus()
	{
		std::string config = fFolder / "system-bus.conf";
		WriteText(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
		                  "Configuration 1.0//EN\"\n"
		                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
		                  "<busconfig>\n"
		                  "  <type>system</type>\n"
		                  "  <listen>unix:path=" +
		                          (fFolder / "system_bus_socket") +
		                          "</listen>\n"
		                          "  <auth>EXTERNAL</auth>\n"
		                          "  <policy context=\"default\">\n"
		                          "    <allow user=\"*\"/>\n"
		                          "    <allow own=\"*\"/>\n"
		                          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
		                          "    <allow receive_sender=\"*\"/>\n"
		                          "  </policy>\n"
		                          "</busconfig>\n");
		auto bus = std::make_unique<PrivateBus>(config);
		if (bus->IsRunning())
			setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->Address().c_str(), 1);
		return bus;
	}

	std::string Log() { return ReadFile(fFolder / "player.log"); }
};

TEST_F(SessionTest, SleepPausesSavesThePlaceThenLetsGo)
{
	std::unique_ptr<PrivateBus> bus = StartSystemBus();
	ASSERT_TRUE(bus->IsRunning());
	LoginStandIn login(bus->Address());
	ASSERT_TRUE(login.IsServing());

	Record();
	StartPlayer({Tone(0)});
	ASSERT_TRUE(fRecorder->WaitForTone(kPitch[0], 5000)) << Log();
	ASSERT_TRUE(Eventually([&] { return login.Inhibitors() == 1; })) << Log();
	EXPECT_EQ(login.LastInhibit(), "sleep delay");
	ASSERT_TRUE(Eventually([] { return Position() > 2; }, 10000));

	login.PrepareForSleep(true);
	ASSERT_TRUE(Eventually([&] { return login.Released(0); }, 10000)) << Log();
	timespec released;
	clock_gettime(CLOCK_REALTIME, &released);

	// By then the player was paused, and the state saved after the pause,
	// with the place where it paused.
	EXPECT_TRUE(Eventually([] { return Playerctl("status") == "Paused"; }));
	EXPECT_TRUE(fRecorder->WaitForSilence(1000));
	struct stat saved;
	ASSERT_EQ(stat(StateFile().c_str(), &saved), 0);
	EXPECT_LE(saved.st_mtim.tv_sec * 1000000000LL + saved.st_mtim.tv_nsec,
	          released.tv_sec * 1000000000LL + released.tv_nsec);
	const double place = double(SavedPlace()) / 1e6;
	EXPECT_GT(place, 1.5);
	EXPECT_NEAR(place, Position(), 0.3);

	// Awake: a new inhibitor for the next sleep, and still paused.
	login.PrepareForSleep(false);
	ASSERT_TRUE(Eventually([&] { return login.Inhibitors() == 2; })) << Log();
	EXPECT_FALSE(login.Released(1));
	std::this_thread::sleep_for(std::chrono::milliseconds(1000));
	EXPECT_LT(fRecorder->Level(800), 50);
	EXPECT_EQ(Playerctl("status"), "Paused");
	EXPECT_NEAR(Position(), place, 0.3);
}

// No system bus at all, or one without the login manager: the player plays
// as ever, and says so in one line.
TEST_F(SessionTest, WithoutLoginManagerOneLine)
{
	for (bool withBus : {false, true}) {
		SCOPED_TRACE(withBus ? "a system bus without logind" : "no system bus");
		std::unique_ptr<PrivateBus> bus;
		if (withBus)
			bus = StartSystemBus();
		else
			setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (fFolder / "nobus")).c_str(), 1);
		std::filesystem::remove(fFolder / "player.log");
		StartPlayer();
		Command("next");
		ShowsText("playlist is empty");
		StopPlayer();
		std::string log = Log();
		// Beside the display's one line of how windows are shown.
		size_t lines = 0, said = 0;
		std::istringstream text(log);
		for (std::string line; std::getline(text, line);)
			lines += line.rfind("display: ", 0) != 0;
		for (size_t at = 0; (at = log.find("sleep is not watched", at)) != std::string::npos; at++)
			said++;
		EXPECT_EQ(said, 1u) << log;
		EXPECT_EQ(lines, 1u) << log;
	}
}

// kill -9 after 25 s of play: the place kept is at most 10 s behind.
TEST_F(SessionTest, KilledAfterLongPlayResumesNearThePlace)
{
	std::string file = fFolder / "music/long.flac";
	MakeExactTone(file, 500, 90);
	Record();
	StartPlayer({file});
	ASSERT_TRUE(fRecorder->WaitForTone(500, 5000)) << Log();
	ASSERT_TRUE(Eventually([] { return Position() >= 25; }, 40000));
	const double place = Position();
	kill(fPlayer->Id(), SIGKILL);
	fPlayer->Wait(10000);
	fPlayer.reset();

	StartPlayer();
	Command("play");
	ASSERT_TRUE(fRecorder->WaitForTone(500, 5000)) << Log();
	const double resumed = Position();
	EXPECT_GE(resumed, place - 10);
	EXPECT_LE(resumed, place + 2);
}

// A kept place past the file's end (a file replaced by a shorter one), at
// it, or one that is no time: the first Play plays the file from its start.
TEST_F(SessionTest, KeptPlaceThatCannotBeStartsTheFileFromItsStart)
{
	std::string file = fFolder / "music/short.wav";
	MakeExactTone(file, kPitch[2], 4);
	entry_ref ref;
	ASSERT_EQ(quibo::ref_for_path(file.c_str(), &ref), B_OK);
	struct Case {
		const char* name;
		int64_t place;
		bool asTime;
	} cases[] = {
	        {"past the end", 60000000, true}, {"at the end", 4000000, true},
	        {"negative", -5000000, true},     {"absurd", std::numeric_limits<int64_t>::max(), true},
	        {"not a time", 0, false},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		// A recording of its own: what the last case played is not in it.
		fRecorder = std::make_unique<Recorder>(fFolder / (std::string(test.name) + ".raw"));
		BMessage state(0);
		state.AddRef("refs", &ref);
		state.AddRef("currentRef", &ref);
		if (test.asTime)
			state.AddInt64("position", test.place);
		else
			state.AddDouble("position", std::nan(""));
		std::string data;
		ASSERT_EQ(state.Flatten(&data), B_OK);
		std::filesystem::create_directories(fFolder / "config/QuiboKeyboardPlayer");
		WriteText(StateFile(), data);

		StartPlayer();
		Command("play");
		EXPECT_TRUE(fRecorder->WaitForTone(kPitch[2], 3000)) << Log();
		EXPECT_TRUE(Eventually([] { return Playerctl("status") == "Playing"; }));
		EXPECT_LT(Position(), 2.5);
		StopPlayer();
	}
}

// A null sink of the test's own on the pulse server, unloaded when it goes.
class NullSink
{
public:
	explicit NullSink(const std::string& name) : fName(name)
	{
		fModule = Trimmed(Shell("pactl load-module module-null-sink sink_name=" + name +
		                        " rate=48000 2>/dev/null"));
		Eventually([&] {
			return !Trimmed(Shell("pactl list short sinks | grep -w " + name)).empty();
		});
	}
	~NullSink() { Unload(); }
	const std::string& Name() const { return fName; }
	bool Loaded() const { return !fModule.empty(); }
	void Unload()
	{
		if (!fModule.empty())
			Shell("pactl unload-module " + fModule + " 2>/dev/null");
		fModule.clear();
	}

private:
	std::string fName;
	std::string fModule;
};

// The sink the player's stream plays on (the only playback stream), by name.
std::string StreamSink()
{
	std::string index = Trimmed(Shell("pactl list short sink-inputs | head -n 1 | cut -f 2"));
	if (index.empty())
		return "";
	return Trimmed(Shell("pactl list short sinks | awk -v i=" + index + " '$1 == i { print $2 }'"));
}

std::string StreamIndex()
{
	return Trimmed(Shell("pactl list short sink-inputs | head -n 1 | cut -f 1"));
}

void SetDefaultSink(const std::string& name)
{
	Shell("pactl set-default-sink " + name);
}

TEST_F(SessionTest, StreamFollowsTheNewDefaultSink)
{
	NullSink second("quibo_second");
	ASSERT_TRUE(second.Loaded());
	Record();
	StartPlayer({Tone(0)});
	ASSERT_TRUE(fRecorder->WaitForTone(kPitch[0], 5000)) << Log();
	EXPECT_EQ(StreamSink(), Sink());

	Recorder heard(fFolder / "second.raw", second.Name());
	SetDefaultSink(second.Name());
	EXPECT_TRUE(Eventually([&] { return StreamSink() == second.Name(); })) << StreamSink();
	EXPECT_TRUE(heard.WaitForTone(kPitch[0], 5000));
}

TEST_F(SessionTest, UnpluggedSinkPausesAndPlayGoesOnOnTheDefault)
{
	auto unplugged = std::make_unique<NullSink>("quibo_unplugged");
	ASSERT_TRUE(unplugged->Loaded());
	SetDefaultSink(unplugged->Name());
	Recorder before(fFolder / "unplugged.raw", unplugged->Name());
	Record();
	StartPlayer({Tone(0)});
	ASSERT_TRUE(before.WaitForTone(kPitch[0], 5000)) << Log();
	EXPECT_EQ(StreamSink(), unplugged->Name());
	ASSERT_TRUE(Eventually([] { return Position() > 1; }));

	unplugged->Unload();
	SetDefaultSink(Sink());
	EXPECT_TRUE(ShowsText("output gone: paused")) << Log();
	EXPECT_TRUE(Eventually([] { return Playerctl("status") == "Paused"; }));
	EXPECT_TRUE(fRecorder->WaitForSilence(3000));
	const double place = Position();

	Command("play");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[0], 5000)) << Log();
	EXPECT_EQ(StreamSink(), Sink());
	// It goes on from where it paused.
	EXPECT_NEAR(Position(), place, 1.5);
	// One line at most said about it, none per buffer.
	std::string log = Log();
	EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 3) << log;
}

TEST_F(SessionTest, StreamMovedByHandStaysWhenTheDefaultChanges)
{
	NullSink second("quibo_second"), third("quibo_third");
	ASSERT_TRUE(second.Loaded() && third.Loaded());
	Record();
	StartPlayer({Tone(0)});
	ASSERT_TRUE(fRecorder->WaitForTone(kPitch[0], 5000)) << Log();

	Shell("pactl move-sink-input " + StreamIndex() + " " + second.Name());
	ASSERT_TRUE(Eventually([&] { return StreamSink() == second.Name(); })) << StreamSink();
	Recorder heard(fFolder / "second.raw", second.Name());
	ASSERT_TRUE(heard.WaitForTone(kPitch[0], 5000));

	SetDefaultSink(third.Name());
	// Given time to follow, were it to: it stays where the user put it.
	// (The recorder's own stream may follow the default: it is not asked.)
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	EXPECT_EQ(StreamSink(), second.Name());
}

} // namespace
