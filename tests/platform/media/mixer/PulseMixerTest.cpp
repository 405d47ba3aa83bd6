// The PulseAudio backend against a real server (scripts/test starts one
// with the null sink "quibo_test" as default and exports PULSE_SERVER):
// values through the web as pactl reports them, changes made with pactl
// reaching a watcher, a new default sink, mono and surround sinks, a sink
// raised above 100 %. Also the ALSA backend, through ALSA's PulseAudio
// control plugin.

#include "MixerTestSupport.h"
#include "SinkState.h"
#include "app/Messenger.h"
#include "media/MediaRoster.h"
#include "media/mixer/Mixer.h"

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// posix_spawnp takes the environment as an argument; this passes on the process's own, with the
// variables set just before.
extern char** environ;

using namespace mixertest;

namespace
{

// An upper limit in microseconds: a wait ends as soon as the notice comes.
constexpr bigtime_t kNoticeWait = 5000000;
// Half a second, spent in full whenever a test passes, because it has to show that no notice
// comes.
constexpr bigtime_t kQuietWait = 500000;
constexpr float kOneStep = 1.0f / 50;
// pactl's percentages are rounded; the sink keeps 1/65536 steps.
constexpr float kPulseResolution = 1.0f / 65536;

std::string Pactl(const std::string& arguments)
{
	CommandResult result = RunCommand("pactl " + arguments);
	// Only recorded, as a function that returns a value cannot use ASSERT; the caller gets the
	// output in either case.
	EXPECT_EQ(result.status, 0) << "pactl " << arguments << ": " << result.output;
	return result.output;
}

// The per-channel volumes pactl reports, in percent.
std::vector<int> SinkPercents(const std::string& sink = "@DEFAULT_SINK@")
{
	std::string output = Pactl("get-sink-volume " + sink);
	// Each channel reads "<raw> / <percent>% / <dB> dB".
	std::vector<int> percents;
	// Goes from each percent sign back over the digits before it: in "19661 / 30% / -31.37 dB" it
	// stops at the 3 and stores 30. The result has one entry per channel, in the sink's channel
	// order.
	for (size_t sign = output.find('%'); sign != std::string::npos;
	     sign = output.find('%', sign + 1)) {
		size_t start = sign;
		while (start > 0 && isdigit(static_cast<unsigned char>(output[start - 1])))
			start--;
		// A sign with no digits before it is passed over, so stoi never gets an empty string.
		if (start < sign)
			percents.push_back(std::stoi(output.substr(start, sign - start)));
	}
	return percents;
}

bool SinkMuted()
{
	return Pactl("get-sink-mute @DEFAULT_SINK@").find("yes") != std::string::npos;
}

// Works on the server's real default sink. SetUp notes what it finds and then sets 100 % with
// sound, so each test has the same start; TearDown puts the old state back and unloads the sinks
// the test added.
class PulseWeb : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// A skip in SetUp also skips the test body, but TearDown still runs; it then finds a null
		// fFound and no modules, which does no harm.
		if (getenv("PULSE_SERVER") == nullptr)
			GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER is not set)";
		setenv("QUIBO_MIXER", "pulse", 1);
		// Has to come before the first pactl change, because what it finds now is what TearDown
		// restores.
		fFound = std::make_unique<quibo::test::SinkState>();
		Pactl("set-sink-volume @DEFAULT_SINK@ 100%");
		Pactl("set-sink-mute @DEFAULT_SINK@ 0");

		OpenMixerWeb("pulse", &fWeb, &fParameters);
		ASSERT_NE(fParameters.volume, nullptr);
	}

	void TearDown() override
	{
		// The sink the other tests use, default again and as loud as it was,
		// before the sinks of this test go.
		fFound.reset();
		for (const std::string& module : fModules)
			Pactl("unload-module " + module);
	}

	// A null sink of its own, removed at the end.
	void AddSink(const std::string& name, const std::string& options)
	{
		// pactl prints the index of the module it loaded, which unload-module needs later.
		std::string module =
		        Pactl("load-module module-null-sink sink_name=" + name + " " + options);
		// The index ends in a newline: "25\n" becomes "25", fit to go into the unload command. The
		// empty check keeps back() valid when pactl printed nothing.
		while (!module.empty() && isspace(module.back()))
			module.pop_back();
		fModules.push_back(module);
	}
	// Under PipeWire the session manager makes the choice the default a
	// moment after pactl returns: wait (2 s at most) until the server says so.
	void UseNewSink(const std::string& name, const std::string& options)
	{
		// Adding a sink does not by itself choose it as the default;
		// FollowsTheDefaultSinkWhenItChanges relies on having the two steps apart.
		AddSink(name, options);
		Pactl("set-default-sink " + name);
		// pactl ends the name with a newline, so the comparison includes one.
		for (int i = 0; i < 200 && Pactl("get-default-sink") != name + "\n"; i++)
			usleep(10000);
		ASSERT_EQ(Pactl("get-default-sink"), name + "\n");
	}

	std::unique_ptr<quibo::test::SinkState> fFound;
	std::vector<std::string> fModules;
	std::unique_ptr<BParameterWeb> fWeb;
	MixerParameters fParameters;
};

TEST_F(PulseWeb, VolumeAndMuteAreTheDefaultSinksAsPactlSeesThem)
{
	// Unequal pairs would show swapped channels, and the last case covers both ends of the range.
	struct Case {
		float left, right;
		int leftPercent, rightPercent;
	} cases[] = {{0.4f, 0.4f, 40, 40}, {0.3f, 0.5f, 30, 50}, {0.0f, 1.0f, 0, 100}};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.left << " " << c.right);
		WriteVolume(fParameters.volume, c.left, c.right);
		EXPECT_EQ(SinkPercents(), (std::vector<int>{c.leftPercent, c.rightPercent}));
		float volume[2];
		ReadVolume(fParameters.volume, volume);
		// The sink holds whole steps, so a value comes back slightly off: 0.3 is 19660.8 steps,
		// and kept as 19661 it reads as about 0.300003.
		EXPECT_NEAR(volume[0], c.left, kPulseResolution);
		EXPECT_NEAR(volume[1], c.right, kPulseResolution);
	}

	WriteMute(fParameters.mute, 1);
	EXPECT_TRUE(SinkMuted());
	EXPECT_EQ(ReadMute(fParameters.mute), 1);
	WriteMute(fParameters.mute, 0);
	EXPECT_FALSE(SinkMuted());
	EXPECT_EQ(ReadMute(fParameters.mute), 0);
}

TEST_F(PulseWeb, OneFiftiethIsTwoPercent)
{
	WriteVolume(fParameters.volume, 0.5f, 0.5f);
	struct Step {
		float step;
		int percent;
	} steps[] = {{kOneStep, 52}, {-kOneStep, 50}, {-kOneStep, 48}, {-kOneStep, 46}};
	// Each step adds to the value just read back, as a view that moves by steps would, so rounding
	// errors could pile up from one write to the next. The percentages must still be 52, 50, 48
	// and 46 exactly.
	for (const Step& s : steps) {
		float volume[2];
		ReadVolume(fParameters.volume, volume);
		WriteVolume(fParameters.volume, volume[0] + s.step, volume[1] + s.step);
		EXPECT_EQ(SinkPercents(), (std::vector<int>{s.percent, s.percent}));
	}
}

TEST_F(PulseWeb, ChangesMadeWithPactlReachTheWatcherUntilItStops)
{
	NoticeRecorder* recorder = StartRecorder();
	BMessenger messenger(recorder);
	ASSERT_EQ(BMediaRoster::Roster()->StartWatching(messenger, B_MEDIA_PARAMETER_CHANGED), B_OK);

	Pactl("set-sink-volume @DEFAULT_SINK@ 30%");
	// A new recorder starts at 0, so the first notice is enough.
	ASSERT_TRUE(recorder->WaitForNoticeAfter(0, kNoticeWait));
	float volume[2];
	ReadVolume(fParameters.volume, volume);
	EXPECT_NEAR(volume[0], 0.3f, kPulseResolution);
	EXPECT_NEAR(volume[1], 0.3f, kPulseResolution);

	// The count is taken again before the next change; otherwise the notice for the volume could
	// end the wait for the mute.
	int seen = recorder->Count();
	Pactl("set-sink-mute @DEFAULT_SINK@ 1");
	ASSERT_TRUE(recorder->WaitForNoticeAfter(seen, kNoticeWait));
	EXPECT_EQ(ReadMute(fParameters.mute), 1);

	ASSERT_EQ(BMediaRoster::Roster()->StopWatching(messenger, B_MEDIA_PARAMETER_CHANGED), B_OK);
	// Taken once StopWatching has returned, so late notices of the mute change that are already
	// counted do not spoil the quiet wait.
	seen = recorder->Count();
	Pactl("set-sink-volume @DEFAULT_SINK@ 60%");
	EXPECT_FALSE(recorder->WaitForNoticeAfter(seen, kQuietWait));
	// Reading does not depend on watching: the new volume shows although no notice came.
	ReadVolume(fParameters.volume, volume);
	EXPECT_NEAR(volume[0], 0.6f, kPulseResolution);
	StopRecorder(recorder);
}

TEST_F(PulseWeb, PlaybackStartingAndStoppingIsNoChange)
{
	// A stream on the sink changes the sink's state (idle, running), not
	// its volume or mute: the watchers are not woken for it.
	NoticeRecorder* recorder = StartRecorder();
	ASSERT_EQ(BMediaRoster::Roster()->StartWatching(BMessenger(recorder)), B_OK);
	// /dev/zero has no end, so pacat plays until timeout stops it after one second. Status 124
	// therefore proves that a stream was really running; a pacat that failed at once would make
	// the quiet check worthless.
	CommandResult played = RunCommand("pacat --playback --raw /dev/zero", 1);
	EXPECT_EQ(played.status, 124) << "pacat should have played until stopped: " << played.output;
	// Compared with 0, so a notice from the start of the stream counts as well as one from its
	// end.
	EXPECT_FALSE(recorder->WaitForNoticeAfter(0, kQuietWait));
	EXPECT_EQ(recorder->Count(), 0);
	BMediaRoster::Roster()->StopWatching(BMessenger(recorder));
	StopRecorder(recorder);
}

TEST_F(PulseWeb, FollowsTheDefaultSinkWhenItChanges)
{
	NoticeRecorder* recorder = StartRecorder();
	ASSERT_EQ(BMediaRoster::Roster()->StartWatching(BMessenger(recorder)), B_OK);
	// Gives the first sink a known volume, which must still be 50 % after the writes to the other
	// one.
	WriteVolume(fParameters.volume, 0.5f, 0.5f);
	AddSink("quibo_other", "");
	// 70 % differs from the first sink's 50 %, so the value read later tells which sink it came
	// from.
	Pactl("set-sink-volume quibo_other 70%");
	// Only the choice of the default sink changes now.
	int seen = recorder->Count();
	Pactl("set-default-sink quibo_other");
	ASSERT_TRUE(recorder->WaitForNoticeAfter(seen, kNoticeWait));

	float volume[2];
	ReadVolume(fParameters.volume, volume);
	EXPECT_NEAR(volume[0], 0.7f, kPulseResolution);
	// The same web, opened before the switch, must now write to the new default and leave the old
	// sink alone.
	WriteVolume(fParameters.volume, 0.2f, 0.2f);
	EXPECT_EQ(SinkPercents("quibo_other"), (std::vector<int>{20, 20}));
	EXPECT_EQ(SinkPercents(fFound->Sink()), (std::vector<int>{50, 50}));
	BMediaRoster::Roster()->StopWatching(BMessenger(recorder));
	StopRecorder(recorder);
}

TEST_F(PulseWeb, MonoAndSurroundSinksMapOntoLeftAndRight)
{
	// Mono takes the louder side: 50 from (0.3, 0.5), 60 from (0.6, 0.4). The second write makes
	// the other side the louder one, so a centre channel that merely followed the right would give
	// 40 instead of 60.
	struct Case {
		const char* what;
		const char* options;
		std::vector<int> first; // after writing (0.3, 0.5)
		// Mono has one value for both sides, so the left reads 0.5 although 0.3 was written. The
		// right reads 0.5 in both cases.
		float readLeft;
		std::vector<int> second; // after writing (0.6, 0.4)
	} cases[] = {
	        {"mono", "channels=1", {50}, 0.5f, {60}},
	        // Rear channels follow their side, centre and LFE the louder side.
	        {"5.1",
	         "channels=6 channel_map=front-left,front-right,rear-left,rear-right,front-center,lfe",
	         {30, 50, 30, 50, 50, 50},
	         0.3f,
	         {60, 40, 60, 40, 60, 60}},
	};
	int index = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// Each case needs a name of its own, as the sinks stay loaded until TearDown.
		UseNewSink("quibo_shape" + std::to_string(index++), c.options);
		WriteVolume(fParameters.volume, 0.3f, 0.5f);
		EXPECT_EQ(SinkPercents(), c.first);
		float volume[2];
		ReadVolume(fParameters.volume, volume);
		EXPECT_NEAR(volume[0], c.readLeft, kPulseResolution);
		EXPECT_NEAR(volume[1], 0.5f, kPulseResolution);
		WriteVolume(fParameters.volume, 0.6f, 0.4f);
		EXPECT_EQ(SinkPercents(), c.second);
	}
}

TEST_F(PulseWeb, SinkAboveNormalReadsFullAndVolumeUpLeavesIt)
{
	Pactl("set-sink-volume @DEFAULT_SINK@ 150%");
	float volume[2];
	ReadVolume(fParameters.volume, volume);
	EXPECT_EQ(volume[0], 1.0f);
	EXPECT_EQ(volume[1], 1.0f);
	// Writing full volume to a sink that already reads full leaves its 150 % alone.
	WriteVolume(fParameters.volume, 1.0f, 1.0f);
	EXPECT_EQ(SinkPercents(), (std::vector<int>{150, 150}));
	// Anything below full is taken as it stands: 1 - 0.02 gives 98 %, not 150 less 2.
	WriteVolume(fParameters.volume, 1.0f - kOneStep, 1.0f - kOneStep);
	EXPECT_EQ(SinkPercents(), (std::vector<int>{98, 98}));
}

// ALSA's "Master" control of a card whose controls are PulseAudio's
// (the control plugin of alsa-plugins), so the ALSA backend meets a real
// mixer that pactl can change too.
TEST(AlsaMixer, MasterControlFollowsAndChangesTheMixer)
{
	if (getenv("PULSE_SERVER") == nullptr)
		GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER is not set)";
	TempDir home;
	// ALSA reads .asoundrc from the home folder, so HOME has to point here before the mixer is
	// opened. The stream is a temporary, closed at the end of the statement, so the file is
	// complete by then.
	std::ofstream(home.Path() + "/.asoundrc") << "ctl.!default {\n  type pulse\n}\n";
	setenv("HOME", home.Path().c_str(), 1);
	quibo::test::SinkState found;
	Pactl("set-sink-volume @DEFAULT_SINK@ 100%");
	Pactl("set-sink-mute @DEFAULT_SINK@ 0");

	// The callback holds references to these. They are declared before the mixer so that they are
	// destroyed after it and outlast its last callback.
	std::mutex lock;
	std::condition_variable changed;
	quibo::MixerState last;
	int changes = 0;
	status_t status;
	std::string why;
	auto mixer = quibo::make_alsa_mixer(
	        [&](const quibo::MixerState& state) {
		        std::lock_guard guard(lock);
		        last = state;
		        changes++;
		        changed.notify_all();
	        },
	        &status, &why);
	// The plugin is an optional package, so its absence skips the test instead of failing it.
	if (mixer == nullptr)
		GTEST_SKIP() << "no ALSA control plugin for PulseAudio: " << why;

	const float volume[2] = {0.4f, 0.4f};
	ASSERT_EQ(mixer->SetVolume(volume), B_OK);
	EXPECT_EQ(SinkPercents(), (std::vector<int>{40, 40}));
	ASSERT_EQ(mixer->SetMute(true), B_OK);
	EXPECT_TRUE(SinkMuted());
	ASSERT_EQ(mixer->SetMute(false), B_OK);

	Pactl("set-sink-volume @DEFAULT_SINK@ 30%");
	{
		std::unique_lock guard(lock);
		// Waits for the value, not for a call: the earlier SetVolume and SetMute may have caused
		// callbacks too, with 0.4 in them.
		EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(5),
		                             [&] { return std::fabs(last.volume[0] - 0.3f) < 0.001f; }));
	}
	quibo::MixerState state;
	ASSERT_EQ(mixer->GetState(&state), B_OK);
	EXPECT_NEAR(state.volume[0], 0.3f, 0.001f);
	EXPECT_FALSE(state.muted);
}

// A PulseAudio server of the test's own, which it can stop and start again.
class PrivatePulse
{
public:
	explicit PrivatePulse(const std::string& folder) : fFolder(folder) {}
	~PrivatePulse() { Stop(); }

	// Must name the same socket that Start gives to the protocol module.
	std::string Address() const { return "unix:" + fFolder + "/native"; }

	bool Start()
	{
		std::string sink = "--load=module-null-sink sink_name=quibo_private";
		std::string socket =
		        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + fFolder + "/native";
		// -n leaves out the default script, so only these two modules are loaded. Without a daemon
		// the server stays our child, and fPid is the process Stop has to signal. The idle time of
		// -1 keeps it up with no client connected. The array borrows from the two strings above,
		// which must live until the spawn.
		const char* argv[] = {"pulseaudio",
		                      "-n",
		                      "--daemonize=no",
		                      "--exit-idle-time=-1",
		                      "--disallow-exit",
		                      "--log-target=stderr",
		                      sink.c_str(),
		                      socket.c_str(),
		                      nullptr};
		// Keeps the server's runtime and state files in the private folder, apart from those of
		// any other server of the user.
		setenv("PULSE_RUNTIME_PATH", fFolder.c_str(), 1);
		setenv("PULSE_STATE_PATH", fFolder.c_str(), 1);
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		// Standard error goes to the log, which a failed test prints. It is opened for appending,
		// so a second Start keeps the messages of the first.
		posix_spawn_file_actions_addopen(&actions, 2, (fFolder + "/log").c_str(),
		                                 O_WRONLY | O_CREAT | O_APPEND, 0600);
		int error = posix_spawnp(&fPid, "pulseaudio", &actions, nullptr, const_cast<char**>(argv),
		                         environ);
		posix_spawn_file_actions_destroy(&actions);
		// posix_spawnp returns the error number; -1 tells Stop that there is no process.
		if (error != 0) {
			fPid = -1;
			return false;
		}
		// A spawned server is not listening yet, so pactl asks until it answers: 100 tries, 50 ms
		// apart. After the last one fPid stays set, so the destructor still ends the process.
		for (int i = 0; i < 100; i++) {
			if (RunCommand("pactl -s " + Address() + " info").status == 0)
				return true;
			usleep(50000);
		}
		return false;
	}

	void Stop()
	{
		// Covers a failed Start and a second Stop. It matters because kill with -1 signals every
		// process the user may signal, and with 0 the whole process group.
		if (fPid <= 0)
			return;
		kill(fPid, SIGTERM);
		// Reaps the child and makes sure it is gone before the caller goes on or starts another on
		// the same socket.
		waitpid(fPid, nullptr, 0);
		fPid = -1;
	}

private:
	std::string fFolder;
	pid_t fPid = -1;
};

TEST(PulseServer, MixerComesBackWhenTheServerDoes)
{
	if (getenv("PULSE_SERVER") == nullptr)
		GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER is not set)";
	// Declared before the server, so the server is stopped before its folder is removed.
	TempDir folder;
	PrivatePulse server(folder.Path());
	ASSERT_TRUE(server.Start()) << RunCommand("cat " + folder.Path() + "/log").output;
	// A copy, because the setenv below can invalidate the pointer getenv returned.
	std::string shared = getenv("PULSE_SERVER");
	// From here on both the mixer and pactl, which inherits the variable, talk to the private
	// server.
	setenv("PULSE_SERVER", server.Address().c_str(), 1);

	std::mutex lock;
	std::condition_variable changed;
	quibo::MixerState last;
	status_t status;
	auto mixer = quibo::make_pulse_mixer(
	        [&](const quibo::MixerState& state) {
		        std::lock_guard guard(lock);
		        last = state;
		        changed.notify_all();
	        },
	        &status);
	ASSERT_NE(mixer, nullptr) << status_text(status);
	const float volume[2] = {0.4f, 0.4f};
	EXPECT_EQ(mixer->SetVolume(volume), B_OK);

	server.Stop();
	quibo::MixerState state;
	// With the server gone the calls must report an error; which one is left open.
	EXPECT_NE(mixer->GetState(&state), B_OK);
	EXPECT_NE(mixer->SetMute(true), B_OK);

	// Found again by itself, with its change events, before any call.
	ASSERT_TRUE(server.Start());
	// 30 % differs from the 0.4 written earlier, so `last` can get there only through an event
	// from the new server.
	Pactl("set-sink-volume @DEFAULT_SINK@ 30%");
	{
		std::unique_lock guard(lock);
		// The limit has to cover the mixer's reconnecting as well as the event.
		EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10),
		                             [&] { return std::fabs(last.volume[0] - 0.3f) < 0.001f; }));
	}
	ASSERT_EQ(mixer->GetState(&state), B_OK);
	EXPECT_NEAR(state.volume[0], 0.3f, 0.001f);
	EXPECT_EQ(mixer->SetVolume(volume), B_OK);
	EXPECT_EQ(SinkPercents(), (std::vector<int>{40, 40}));
	// Tests that run later in this process need the shared server again.
	setenv("PULSE_SERVER", shared.c_str(), 1);
}

} // namespace
