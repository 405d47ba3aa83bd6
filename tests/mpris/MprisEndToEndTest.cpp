// The real player program on a session bus of the test's own, driven by
// playerctl as a desktop would, with tone files whose pitch tells on the
// sink's monitor which one plays; the sound server shows the stream's own
// volume, and
// the bus's activation starts a program that is not running.
#include "Desktop.h"
#include "PrivateBus.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <thread>

using namespace quibo::e2e;
using quibo::test::BusClient;
using quibo::test::PrivateBus;
using quibo::test::ReadFile;
using quibo::test::TempFolder;
using quibo::test::WriteText;

namespace
{

const char* const kName = "org.mpris.MediaPlayer2.QuiboKeyboardPlayer";
const double kPitch[] = {400, 700, 1000};

bool Eventually(const std::function<bool()>& condition, int milliseconds = 8000)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
	while (!condition()) {
		if (std::chrono::steady_clock::now() > until)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(25));
	}
	return true;
}

std::string Trimmed(std::string text)
{
	while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
		text.pop_back();
	return text;
}

std::string Playerctl(const std::string& arguments)
{
	return Trimmed(Shell("playerctl -p QuiboKeyboardPlayer " + arguments + " 2>&1"));
}

// The player's sink input in the sound server: its index and the volume of
// its first channel ("40%"); empty while it has none.
std::pair<std::string, std::string> StreamVolume()
{
	std::string line = Trimmed(
	        Shell("pactl list sink-inputs | awk '/^Sink Input #/ { id = substr($3, 2) } "
	              "/^[[:space:]]*Volume:/ { volume = $5 } "
	              "/application.name = \"QuiboKeyboardPlayer\"/ { print id, volume; exit }'"));
	size_t space = line.find(' ');
	if (space == std::string::npos)
		return {};
	return {line.substr(0, space), line.substr(space + 1)};
}

// A chirp whose pitch rises 100 Hz a second from 200 Hz: the pitch heard
// on the monitor tells the position in the file.
constexpr double kChirpStart = 200, kChirpRise = 100;

class MprisEndToEndTest : public testing::Test
{
protected:
	void SetUp() override
	{
		std::string why;
		if (getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
			GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is not set (scripts/test starts a bus)";
		if (!DesktopAvailable(&why))
			GTEST_SKIP() << why;
		IsolateDesktop(fFolder);
		quibo::test::MakeFolder(fFolder / "music");
		fVolume = Trimmed(Shell("pactl get-sink-volume " + Sink() +
		                        " | sed -n 's|.* \\([0-9]*\\)%.*|\\1|p' | head -1"));
		Shell("pactl set-sink-mute " + Sink() + " 0; pactl set-sink-volume " + Sink() + " 100%");

		// A bus that knows the build tree's service file, so activation
		// starts the build's program with this test's environment.
		std::string config = fFolder / "session.conf";
		WriteText(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus "
		                  "Configuration 1.0//EN\"\n"
		                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
		                  "<busconfig>\n"
		                  "  <include>/usr/share/dbus-1/session.conf</include>\n"
		                  "  <servicedir>" +
		                          BuildPath("share/dbus-1/services") +
		                          "</servicedir>\n</busconfig>\n");
		fBus = std::make_unique<PrivateBus>(config);
		ASSERT_TRUE(fBus->IsRunning());
		setenv("DBUS_SESSION_BUS_ADDRESS", fBus->Address().c_str(), 1);
		fClient = std::make_unique<BusClient>(fBus->Address());
	}

	void TearDown() override
	{
		fPlayer.reset();
		// A program the bus started is no child of ours: end it by its id.
		if (fActivated > 0) {
			kill(fActivated, SIGTERM);
			if (!Eventually([&] { return kill(fActivated, 0) != 0; }, 3000))
				kill(fActivated, SIGKILL);
		}
		fRecorder.reset();
		fClient.reset();
		fBus.reset();
		if (!fVolume.empty())
			Shell("pactl set-sink-mute " + Sink() + " 0; pactl set-sink-volume " + Sink() + " " +
			      fVolume + "%");
	}

	std::string Tone(int index)
	{
		std::string path = fFolder / ("music/tone" + std::to_string(index) + ".wav");
		if (!std::filesystem::exists(path))
			MakeTone(path, kPitch[index], 30);
		return path;
	}

	void StartPlayer(const std::vector<std::string>& files)
	{
		std::vector<std::string> argv = {BuildPath("bin/QuiboKeyboardPlayer")};
		argv.insert(argv.end(), files.begin(), files.end());
		fPlayer = std::make_unique<Process>(argv, fFolder / "player.log");
		ASSERT_TRUE(Eventually([&] { return fClient->NameHasOwner(kName); }))
		        << ReadFile(fFolder / "player.log");
	}

	// Runs a playerctl command and waits for the PropertiesChanged that
	// what it changes causes.
	void Drive(const std::string& command)
	{
		int before = fClient->Signals("PropertiesChanged");
		EXPECT_EQ(Playerctl(command), "") << command;
		EXPECT_TRUE(fClient->WaitFor([&] { return fClient->Signals("PropertiesChanged") > before; },
		                             std::chrono::milliseconds(5000)))
		        << "no PropertiesChanged after " << command;
	}

	// 40 s of the chirp (kChirpStart, kChirpRise), made once.
	std::string Chirp()
	{
		std::string path = fFolder / "music/chirp.wav";
		if (!std::filesystem::exists(path))
			Shell("ffmpeg -loglevel error -y -f lavfi -i \"aevalsrc='0.5*sin(2*PI*(" +
			      std::to_string(int(kChirpStart)) + "*t+" + std::to_string(int(kChirpRise / 2)) +
			      "*t*t))':s=48000:d=40\" '" + path + "' </dev/null");
		return path;
	}

	TempFolder fFolder;
	std::string fVolume;
	std::unique_ptr<PrivateBus> fBus;
	std::unique_ptr<BusClient> fClient;
	std::unique_ptr<Process> fPlayer;
	std::unique_ptr<Recorder> fRecorder;
	pid_t fActivated = -1;
};

TEST_F(MprisEndToEndTest, PlayerctlDrivesTheCommandsAndReadsTheState)
{
	fRecorder = std::make_unique<Recorder>(fFolder / "sink.raw");
	StartPlayer({Tone(0), Tone(1), Tone(2)});
	ASSERT_TRUE(fRecorder->WaitForTone(kPitch[0], 8000)) << ReadFile(fFolder / "player.log");
	EXPECT_TRUE(Eventually([] { return Playerctl("status") == "Playing"; }));
	EXPECT_EQ(Playerctl("metadata title"), "tone0.wav");
	EXPECT_EQ(Playerctl("metadata xesam:url"), "file://" + Tone(0));

	Drive("next");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[1], 5000));
	EXPECT_TRUE(Eventually([] { return Playerctl("metadata title") == "tone1.wav"; }));
	EXPECT_EQ(Playerctl("status"), "Playing");

	Drive("play-pause");
	EXPECT_TRUE(Eventually([] { return Playerctl("status") == "Paused"; }));
	EXPECT_TRUE(fRecorder->WaitForSilence(5000));
	Drive("play");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[1], 5000));

	// Position and SetPosition, through the player's time and seek requests.
	EXPECT_GT(atof(Playerctl("position").c_str()), 0.0);
	EXPECT_EQ(Playerctl("position 10"), "");
	EXPECT_TRUE(Eventually([] { return atof(Playerctl("position").c_str()) >= 9.5; }))
	        << Playerctl("position");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[1], 5000));

	Drive("previous");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[0], 5000));
	EXPECT_TRUE(Eventually([] { return Playerctl("metadata title") == "tone0.wav"; }));

	Drive("stop");
	EXPECT_TRUE(Eventually([] { return Playerctl("status") == "Stopped"; }));
	EXPECT_TRUE(fRecorder->WaitForSilence(5000));

	// The desktop's Volume is the player's own stream, as the sound
	// settings show it beside the other programs; the sink, which the
	// volume keys move, stays where it was.
	const std::string sinkVolume = Shell("pactl get-sink-volume " + Sink());
	int before = fClient->Signals("Volume");
	EXPECT_EQ(Playerctl("volume 0.4"), "");
	EXPECT_TRUE(Eventually([] { return StreamVolume().second == "40%"; }))
	        << Shell("pactl list sink-inputs");
	EXPECT_TRUE(fClient->WaitFor([&] { return fClient->Signals("Volume") > before; }));
	// PulseAudio keeps volumes in its own integer steps.
	EXPECT_NEAR(atof(Playerctl("volume").c_str()), 0.4, 0.001);
	EXPECT_EQ(Shell("pactl get-sink-volume " + Sink()), sinkVolume);
	// The stream's slider moved in the mixer is told to the desktop.
	before = fClient->Signals("Volume");
	Shell("pactl set-sink-input-volume " + StreamVolume().first + " 70%");
	EXPECT_TRUE(fClient->WaitFor([&] { return fClient->Signals("Volume") > before; }));
	EXPECT_TRUE(Eventually([] {
		return std::fabs(atof(Playerctl("volume").c_str()) - 0.7) < 0.001;
	})) << Playerctl("volume");
	EXPECT_EQ(Playerctl("volume 1.0"), "");

	// Quit is a quit request: the program ends normally.
	EXPECT_EQ(fClient->Call("org.mpris.MediaPlayer2", "Quit"), "");
	EXPECT_EQ(fPlayer->Wait(10000), 0) << ReadFile(fFolder / "player.log");
}

// The tags of each container, as ffmpeg writes them, reach Metadata from
// the player's reading of the open file: title, artist, album, album
// artist, genre, track and disc number.
TEST_F(MprisEndToEndTest, MetadataCarriesTheTagsOfEachFormat)
{
	const char* const kFormats[][2] = {
	        {"mp3", "-c:a libmp3lame -id3v2_version 3"},
	        {"flac", "-c:a flac"},
	        {"ogg", "-c:a libvorbis"},
	        {"m4a", "-c:a aac"},
	};
	std::vector<std::string> files;
	int index = 0;
	for (const auto& format : kFormats) {
		index++;
		const std::string n = std::to_string(index);
		files.push_back(fFolder / ("music/tagged" + n + "." + format[0]));
		Shell("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=500:duration=30 " +
		      std::string(format[1]) + " -metadata title='Title " + n +
		      "' -metadata artist='Artist " + n + "' -metadata album='Album " + n +
		      "' -metadata album_artist='Album Artist " + n + "' -metadata genre='Genre " + n +
		      "' -metadata track=" + n + "/9 -metadata disc=" + std::to_string(index + 1) + "/5 '" +
		      files.back() + "'");
		ASSERT_TRUE(std::filesystem::exists(files.back())) << files.back();
	}
	StartPlayer(files);
	for (size_t i = 0; i < files.size(); i++) {
		const std::string n = std::to_string(i + 1);
		SCOPED_TRACE(files[i]);
		if (i > 0)
			Drive("next");
		EXPECT_TRUE(Eventually([&] { return Playerctl("metadata title") == "Title " + n; }))
		        << Playerctl("metadata");
		EXPECT_EQ(Playerctl("metadata artist"), "Artist " + n);
		EXPECT_EQ(Playerctl("metadata album"), "Album " + n);
		EXPECT_EQ(Playerctl("metadata xesam:albumArtist"), "Album Artist " + n);
		EXPECT_EQ(Playerctl("metadata xesam:genre"), "Genre " + n);
		EXPECT_EQ(Playerctl("metadata xesam:trackNumber"), n);
		EXPECT_EQ(Playerctl("metadata xesam:discNumber"), std::to_string(i + 2));
		EXPECT_EQ(Playerctl("metadata xesam:url"), "file://" + files[i]);
	}
}

// The file that plays is opened once from its load to the end of the
// program, with the desktop interface and the windows on, across a pause, a
// seek and the reads of its Metadata: the player's one descriptor, through
// which it is probed, demuxed and its tags read. The looks of the navigation
// at what an entry holds (the media kit's audio test, on threads of their
// own) are counted apart. Counted by strace, with the stack of each open.
TEST_F(MprisEndToEndTest, ThePlayingFileIsOpenedOnceFromLoadToEnd)
{
	int status = -1;
	Shell("strace -k -o /dev/null true", &status);
	if (status != 0)
		GTEST_SKIP() << "strace cannot trace here, or shows no stacks";
	const std::string song = fFolder / "music/song.mp3";
	Shell("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=600:duration=30 -metadata "
	      "title=Song -metadata artist=Band -c:a libmp3lame '" +
	      song + "'");
	const std::string trace = fFolder / "opens.txt";
	fRecorder = std::make_unique<Recorder>(fFolder / "sink.raw");
	fPlayer = std::make_unique<Process>(
	        std::vector<std::string>{"/usr/bin/strace", "-f", "-qq", "-k", "-e",
	                                 "trace=open,openat,openat2,creat", "-o", trace,
	                                 BuildPath("bin/QuiboKeyboardPlayer"), song},
	        fFolder / "player.log");
	ASSERT_TRUE(Eventually([&] { return fClient->NameHasOwner(kName); }, 20000))
	        << ReadFile(fFolder / "player.log");
	ASSERT_TRUE(fRecorder->WaitForTone(600, 10000)) << ReadFile(fFolder / "player.log");
	EXPECT_TRUE(Eventually([] { return Playerctl("metadata title") == "Song"; }));
	Drive("pause");
	EXPECT_TRUE(fRecorder->WaitForSilence(5000));
	EXPECT_EQ(Playerctl("metadata artist"), "Band");
	Drive("play");
	EXPECT_TRUE(fRecorder->WaitForTone(600, 5000));
	EXPECT_EQ(Playerctl("position 12"), "");
	EXPECT_TRUE(Eventually([] { return atof(Playerctl("position").c_str()) >= 11.5; }));
	EXPECT_EQ(Playerctl("status"), "Playing");
	EXPECT_EQ(fClient->Call("org.mpris.MediaPlayer2", "Quit"), "");
	EXPECT_EQ(fPlayer->Wait(20000), 0) << ReadFile(fFolder / "player.log");

	PathOpens opens = CountOpens(ReadFile(trace), song);
	EXPECT_EQ(opens.opens - opens.looks, 1) << opens.lines;
}

// What a panel sees of the real program: a file that ends and the next
// that starts, Previous and Next change the file but not the status; the
// Can* properties follow the playlist; the album comes from the file's tags.
TEST_F(MprisEndToEndTest, PanelsSeeOnlyLastingChanges)
{
	const char* const player = "org.mpris.MediaPlayer2.Player";
	std::string tagged = fFolder / "music/tagged.flac";
	Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=400:duration=1.5 "
	      "-metadata album='The Album' " +
	      tagged);
	StartPlayer({tagged, Tone(1)});
	ASSERT_TRUE(fClient->WaitFor([&] { return !fClient->StatusValues().empty(); },
	                             std::chrono::milliseconds(8000)))
	        << ReadFile(fFolder / "player.log");
	EXPECT_EQ(Playerctl("metadata album"), "The Album");
	EXPECT_TRUE(Eventually([&] { return !fClient->GetBool(player, "CanGoPrevious"); }));
	for (const char* name : {"CanPlay", "CanPause", "CanGoNext"})
		EXPECT_TRUE(fClient->GetBool(player, name)) << name;

	// The first file ends; the last one plays.
	const std::string last = "file://" + Tone(1);
	EXPECT_TRUE(Eventually([&] { return Playerctl("metadata xesam:url") == last; }));
	EXPECT_TRUE(Eventually([&] { return !fClient->GetBool(player, "CanGoNext"); }));
	EXPECT_TRUE(fClient->GetBool(player, "CanGoPrevious"));
	EXPECT_NE(Playerctl("metadata album"), "The Album"); // the tone has no tags

	EXPECT_EQ(Playerctl("previous"), "");
	EXPECT_TRUE(Eventually([&] { return fClient->GetBool(player, "CanGoNext"); }));
	EXPECT_EQ(Playerctl("next"), "");
	EXPECT_TRUE(Eventually([&] { return Playerctl("metadata xesam:url") == last; }));
	// Let any late report come in: none may have changed the status.
	fClient->WaitFor([] { return false; }, std::chrono::milliseconds(500));
	EXPECT_EQ(fClient->StatusValues(), std::vector<std::string>{"Playing"});

	Drive("stop");
	EXPECT_EQ(fClient->StatusValues(), (std::vector<std::string>{"Playing", "Stopped"}));
	// Eject empties the playlist: nothing to play, nothing to go to.
	Shell(BuildPath("bin/quibo-send") + " ejct");
	EXPECT_TRUE(Eventually([&] { return !fClient->GetBool(player, "CanPlay"); }));
	for (const char* name : {"CanPause", "CanGoNext", "CanGoPrevious"})
		EXPECT_FALSE(fClient->GetBool(player, name)) << name;
}

// The dedicated pause key, through the input server and its key filter,
// pauses a playing program and leaves a paused one paused; the play key
// goes on toggling.
TEST_F(MprisEndToEndTest, PauseKeyPausesAndNeverStartsPlaying)
{
	auto press = [](const char* key) {
		Shell("printf 'down " + std::string(key) + " -\\nup " + key + " -\\n' | " +
		      BuildPath("bin/quibo-input-server") + " --source stdin --add-on-dir " +
		      BuildPath("add-ons/input_server/filters") + " >/dev/null 2>&1");
	};
	fRecorder = std::make_unique<Recorder>(fFolder / "sink.raw");
	StartPlayer({Tone(0)});
	ASSERT_TRUE(fRecorder->WaitForTone(kPitch[0], 8000)) << ReadFile(fFolder / "player.log");
	press("KEY_PAUSECD");
	EXPECT_TRUE(Eventually([] { return Playerctl("status") == "Paused"; }));
	EXPECT_TRUE(fRecorder->WaitForSilence(5000));
	press("KEY_PAUSECD");
	press("KEY_PLAYPAUSE");
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[0], 5000));
	EXPECT_TRUE(fClient->WaitFor([&] { return fClient->StatusValues().size() >= 3; },
	                             std::chrono::milliseconds(5000)));
	EXPECT_EQ(fClient->StatusValues(), (std::vector<std::string>{"Playing", "Paused", "Playing"}));
}

// How far the position the player reports may be from what is heard.
constexpr double kHeardTolerance = 0.05;
// How far a step may land from 10 s of what is heard: a step back lands
// within a few milliseconds, a step on up to about 0.3 s further (not yet
// explained: the place reached and the position reported after it agree
// with each other).
constexpr double kStepTolerance = 0.35;

// The position the last milliseconds of the recording (48 kHz) were at, in
// seconds, from the mean period between their zero crossings (interpolated).
double HeardPosition(Recorder& recorder, int milliseconds = 60)
{
	std::vector<int16_t> samples = recorder.Tail(milliseconds);
	double first = -1, last = -1;
	int crossings = 0;
	for (size_t i = 1; i < samples.size(); i++) {
		if ((samples[i - 1] < 0) == (samples[i] < 0))
			continue;
		const double at = double(i - 1) + double(samples[i - 1]) / (samples[i - 1] - samples[i]);
		if (first < 0)
			first = at;
		last = at;
		crossings++;
	}
	if (crossings < 3)
		return -1;
	const double frequency = (crossings - 1) / 2.0 / ((last - first) / 48000.0);
	// The window's middle is half its length before the end.
	return (frequency - kChirpStart) / kChirpRise + milliseconds / 2000.0;
}

// Once the sound is back, 300 ms on: the heard position and the seconds
// since it came back.
bool HeardAfterSoundReturns(Recorder& recorder, double* heard, double* since)
{
	if (!Eventually([&] { return recorder.Level(60) > 250; }))
		return false;
	const auto back = std::chrono::steady_clock::now();
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	*since = std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
	*heard = HeardPosition(recorder);
	return true;
}

// The seek keys (through the input server and the key filter) and
// quibo-send's codes move what is heard by 10 s; the desktop is told
// (Seeked), and its position follows, paused or playing.
TEST_F(MprisEndToEndTest, SeekKeysAndCodesMoveTheHeardPositionByTenSeconds)
{
	std::string chirp = Chirp();
	ASSERT_TRUE(std::filesystem::exists(chirp));
	auto press = [](const char* key) {
		Shell("printf 'down " + std::string(key) + " -\\nup " + key + " -\\n' | " +
		      BuildPath("bin/quibo-input-server") + " --source stdin --add-on-dir " +
		      BuildPath("add-ons/input_server/filters") + " >/dev/null 2>&1");
	};
	auto send = [](const char* code) { Shell(BuildPath("bin/quibo-send") + " " + code); };
	auto reported = [] { return atof(Playerctl("position").c_str()); };

	fRecorder = std::make_unique<Recorder>(fFolder / "sink.raw");
	StartPlayer({chirp});
	ASSERT_TRUE(Eventually([&] { return fRecorder->Level(100) > 250; }))
	        << ReadFile(fFolder / "player.log");
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));

	// Playing: what is heard jumps by the step, each way.
	struct Step {
		const char* what;
		std::function<void()> seek;
		double by;
	};
	const Step steps[] = {
	        {"forward key", [&] { press("KEY_FASTFORWARD"); }, 10},
	        {"skfw", [&] { send("skfw"); }, 10},
	        {"rewind key", [&] { press("KEY_REWIND"); }, -10},
	        {"skbk", [&] { send("skbk"); }, -10},
	};
	for (const Step& step : steps) {
		SCOPED_TRACE(step.what);
		const int seeked = fClient->Signals("Seeked");
		const double from = reported();
		const double before = HeardPosition(*fRecorder);
		const auto at = std::chrono::steady_clock::now();
		step.seek();
		ASSERT_TRUE(fClient->WaitFor([&] { return fClient->Signals("Seeked") > seeked; },
		                             std::chrono::milliseconds(5000)));
		// The signal names the place reached: the step from where it was.
		EXPECT_NEAR(fClient->LastSeeked() / 1e6 - from, step.by, 0.2);
		// Heard once the queued sound from before is gone.
		std::this_thread::sleep_for(std::chrono::milliseconds(800));
		const double elapsed =
		        std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count();
		const double after = HeardPosition(*fRecorder);
		// playerctl takes a while to start: what it reports lies between
		// what was heard before it ran and after.
		const double position = reported();
		const double afterReport = HeardPosition(*fRecorder);
		printf("%s: heard %.3f s then %.3f s; reported %.3f s then %.3f s\n", step.what, before,
		       after, from, position);
		// The steps are taken from the heard position.
		EXPECT_NEAR(after - before - elapsed, step.by, kStepTolerance)
		        << "heard " << before << " s, then " << after << " s, " << elapsed << " s later";
		EXPECT_GE(position, after - kHeardTolerance) << "reported while playing";
		EXPECT_LE(position, afterReport + kHeardTolerance) << "reported while playing";
	}

	// Paused: the position reported is the one reached at once, and play
	// goes on from it.
	Playerctl("pause");
	ASSERT_TRUE(Eventually([] { return Playerctl("status") == "Paused"; }));
	ASSERT_TRUE(fRecorder->WaitForSilence(5000));
	const double paused = reported();
	send("skfw");
	EXPECT_TRUE(Eventually([&] { return std::fabs(reported() - (paused + 10)) < 0.05; }))
	        << paused << " then " << reported();
	send("skfw");
	press("KEY_REWIND");
	EXPECT_TRUE(Eventually([&] { return std::fabs(reported() - (paused + 10)) < 0.05; }))
	        << paused << " then " << reported();
	Playerctl("play");
	double heard = 0, since = 0;
	ASSERT_TRUE(HeardAfterSoundReturns(*fRecorder, &heard, &since));
	printf("resumed: heard %.3f s, %.3f s after %.3f s\n", heard, since, paused + 10);
	EXPECT_NEAR(heard - since, paused + 10, 0.1) << "play after seeks while paused";
}

// The place in the file is kept across a restart: 'play' goes on from
// where it was paused.
TEST_F(MprisEndToEndTest, ARestartGoesOnFromThePlaceInTheFile)
{
	auto send = [](const char* code) { Shell(BuildPath("bin/quibo-send") + " " + code); };
	fRecorder = std::make_unique<Recorder>(fFolder / "sink.raw");
	StartPlayer({Chirp()});
	ASSERT_TRUE(Eventually([&] { return fRecorder->Level(100) > 250; }))
	        << ReadFile(fFolder / "player.log");
	send("skfw");
	std::this_thread::sleep_for(std::chrono::milliseconds(700));
	send("paus");
	ASSERT_TRUE(Eventually([] { return Playerctl("status") == "Paused"; }));
	ASSERT_TRUE(fRecorder->WaitForSilence(5000));
	const double paused = atof(Playerctl("position").c_str());
	send("--code _QRQ");
	ASSERT_EQ(fPlayer->Wait(10000), 0) << ReadFile(fFolder / "player.log");

	StartPlayer({});
	send("play");
	double heard = 0, since = 0;
	ASSERT_TRUE(HeardAfterSoundReturns(*fRecorder, &heard, &since));
	printf("restart: paused at %.3f s, heard %.3f s %.3f s after play\n", paused, heard, since);
	EXPECT_GT(paused, 10);
	EXPECT_NEAR(heard - since, paused, 0.05);
}

TEST_F(MprisEndToEndTest, ActivationStartsAStoppedProgram)
{
	EXPECT_FALSE(fClient->NameHasOwner(kName));
	fRecorder = std::make_unique<Recorder>(fFolder / "sink.raw");
	// The opened file is the one an activated program finds in its saved
	// state: a first run opens it and quits.
	StartPlayer({Tone(2)});
	ASSERT_TRUE(fRecorder->WaitForTone(kPitch[2], 8000)) << ReadFile(fFolder / "player.log");
	Drive("stop");
	EXPECT_EQ(fClient->Call("org.mpris.MediaPlayer2", "Quit"), "");
	ASSERT_EQ(fPlayer->Wait(10000), 0) << ReadFile(fFolder / "player.log");
	fPlayer.reset();
	ASSERT_TRUE(Eventually([&] { return !fClient->NameHasOwner(kName); }));

	// A call to the name starts the program, which then plays.
	EXPECT_EQ(fClient->Call("org.mpris.MediaPlayer2.Player", "Play"), "");
	ASSERT_TRUE(fClient->NameHasOwner(kName));
	sd_bus_creds* creds = nullptr;
	if (sd_bus_get_name_creds(fClient->Bus(), kName, SD_BUS_CREDS_PID, &creds) >= 0) {
		sd_bus_creds_get_pid(creds, &fActivated);
		sd_bus_creds_unref(creds);
	}
	EXPECT_GT(fActivated, 0);
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[2], 8000));
	EXPECT_TRUE(Eventually([] { return Playerctl("status") == "Playing"; }));
}

} // namespace

namespace
{

// LoopStatus and Shuffle are the player's modes: playerctl sets and reads
// them, each change is signalled, the codes change them too, a short list
// with loop Playlist is heard going round, and a restart keeps them.
TEST_F(MprisEndToEndTest, LoopStatusAndShuffleAreTheModes)
{
	std::vector<std::string> tones;
	for (int i = 0; i < 2; i++) {
		tones.push_back(fFolder / ("music/short" + std::to_string(i) + ".wav"));
		MakeTone(tones.back(), kPitch[i], 1.5);
	}
	fRecorder = std::make_unique<Recorder>(fFolder / "sink.raw");
	StartPlayer(tones);
	EXPECT_TRUE(Eventually([] { return Playerctl("status") == "Playing"; }));
	EXPECT_EQ(Playerctl("loop"), "None");
	EXPECT_EQ(Playerctl("shuffle"), "Off");

	Drive("loop Playlist");
	EXPECT_TRUE(Eventually([] { return Playerctl("loop") == "Playlist"; }));
	EXPECT_TRUE(fClient->WaitFor([&] { return fClient->Signals("LoopStatus") > 0; }));
	// Round the list: the first file is heard again after the last.
	ASSERT_TRUE(fRecorder->WaitForTone(kPitch[1], 8000));
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[0], 8000));
	EXPECT_TRUE(fRecorder->WaitForTone(kPitch[1], 8000));
	EXPECT_EQ(Playerctl("status"), "Playing");

	Drive("shuffle On");
	EXPECT_TRUE(Eventually([] { return Playerctl("shuffle") == "On"; }));
	EXPECT_TRUE(fClient->WaitFor([&] { return fClient->Signals("Shuffle") > 0; }));
	// A code moves the mode on, and the desktop hears of it.
	const int loopChanges = fClient->Signals("LoopStatus");
	EXPECT_EQ(Shell(BuildPath("bin/quibo-send") + " rept 2>&1"), "");
	EXPECT_TRUE(Eventually([] { return Playerctl("loop") == "Track"; }));
	EXPECT_TRUE(fClient->WaitFor([&] { return fClient->Signals("LoopStatus") > loopChanges; }));
	EXPECT_NE(Playerctl("loop Sometimes"), "");
	EXPECT_EQ(Playerctl("loop"), "Track");

	EXPECT_EQ(fClient->Call("org.mpris.MediaPlayer2", "Quit"), "");
	EXPECT_EQ(fPlayer->Wait(10000), 0) << ReadFile(fFolder / "player.log");
	StartPlayer({});
	EXPECT_TRUE(Eventually([] { return Playerctl("loop") == "Track"; })) << Playerctl("loop");
	EXPECT_EQ(Playerctl("shuffle"), "On");
}

} // namespace
