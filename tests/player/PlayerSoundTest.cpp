// Every listed format plays audibly through the real sound server: the
// player plays each file, generated here, into PulseAudio's test sink, and
// the sink's monitor, recorded with parec, carries the tone. Two files cut
// from one sine and played as a list join without a gap, and a pause then
// resume loses and repeats nothing: a sine fit over the recording leaves no
// spike. 'next' and 'stop' with a few hundred milliseconds queued cut the
// old file off at once, and every core kept busy by other processes makes
// no dropout.
#include "PlayerTestSupport.h"
#include "SoundServer.h"
#include "kernel/OS.h"
#include "media/output/AudioOutput.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace
{

class PlayerSound : public PlayerTest
{
protected:
	static void SetUpTestSuite()
	{
		quibo::testing::install_synthetic_extractor();
		quibo::AudioOutput::SetSinkForTesting(quibo::AudioSink::kPulse);
	}
};

struct SoundCase {
	const char* file;
	const char* options;
};

const SoundCase kSounds[] = {
        {"u8.wav", "-c:a pcm_u8"},       {"s16.wav", "-c:a pcm_s16le"},
        {"s24.wav", "-c:a pcm_s24le"},   {"s32.wav", "-c:a pcm_s32le"},
        {"float.wav", "-c:a pcm_f32le"}, {"tone.flac", "-c:a flac"},
        {"tone.mp3", "-c:a libmp3lame"}, {"tone.ogg", "-c:a libvorbis"},
        {"tone.opus", "-c:a libopus"},   {"tone.m4a", "-c:a aac"},
        {"clip.mkv", nullptr},
};

TEST_F(PlayerSound, EveryFormatIsAudible)
{
	if (getenv("PULSE_SERVER") == nullptr)
		GTEST_SKIP() << "PULSE_SERVER is not set: no PulseAudio server to play into";
	ASSERT_STREQ(quibo::AudioOutput::Default().SinkName(), "pulse");
	// The sink is shared with the other end-to-end tests, which leave it
	// quieter or muted; the monitor hears what the sink's volume lets by.
	ASSERT_EQ(system("pactl set-sink-volume @DEFAULT_SINK@ 100% && pactl set-sink-mute "
	                 "@DEFAULT_SINK@ 0"),
	          0);

	for (const SoundCase& c : kSounds) {
		std::string path = fFolder.File(c.file);
		ASSERT_TRUE(c.options ? quibo::testing::make_tone(path, c.options, 0.4)
		                      : quibo::testing::make_video_clip(path, 0.4));
		quibo::testing::MonitorRecorder recorder(fFolder.File("monitor.raw"));
		ASSERT_TRUE(recorder.WaitUntilRecording()) << "parec records nothing";
		fWatcher->Clear();
		ASSERT_EQ(Load(quibo::testing::ref_for(path), true), B_OK) << c.file;
		ASSERT_TRUE(fWatcher->WaitFor(PlayerProtocol::kEndOfFileNotice)) << c.file;
		snooze(100000); // what the server still holds reaches the monitor
		std::vector<float> left = recorder.Left();
		float peak = 0;
		for (float sample : left)
			peak = std::max(peak, std::fabs(sample));
		EXPECT_GT(peak, 0.03f) << c.file << " was not heard";
	}
}

// A 997 Hz sine at half scale (its period is no whole number of samples,
// so a lost or repeated stretch shows as a jump), as 48 kHz 16-bit WAV
// files: the whole, and cut at a sample into two.
bool make_sine_files(const quibo::testing::TempFolder& folder, double seconds, int64 cut)
{
	std::string whole = folder.File("whole.wav");
	std::string make =
	        "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc='0.5*sin(2*PI*997*t)|"
	        "0.5*sin(2*PI*997*t)':s=48000:d=" +
	        std::to_string(seconds) + "\" -c:a pcm_s16le '" + whole + "'";
	std::string first = "ffmpeg -nostdin -loglevel error -y -i '" + whole +
	                    "' -af atrim=end_sample=" + std::to_string(cut) + " -c:a pcm_s16le '" +
	                    folder.File("first.wav") + "'";
	std::string second = "ffmpeg -nostdin -loglevel error -y -i '" + whole +
	                     "' -af atrim=start_sample=" + std::to_string(cut) + " -c:a pcm_s16le '" +
	                     folder.File("second.wav") + "'";
	return system(make.c_str()) == 0 && system(first.c_str()) == 0 && system(second.c_str()) == 0;
}

// Drops runs of silence longer than a few samples: a pause's.
std::vector<float> without_silence(const std::vector<float>& samples)
{
	std::vector<float> out;
	size_t i = 0;
	while (i < samples.size()) {
		size_t run = i;
		while (run < samples.size() && std::fabs(samples[run]) < 1e-4f)
			run++;
		if (run - i < 8)
			out.insert(out.end(), samples.begin() + long(i), samples.begin() + long(run));
		if (run < samples.size())
			out.push_back(samples[run]);
		i = run + 1;
	}
	return out;
}

class PlayerJoins : public PlayerSound
{
protected:
	void SetUp() override
	{
		PlayerSound::SetUp();
		if (getenv("PULSE_SERVER") == nullptr)
			GTEST_SKIP() << "PULSE_SERVER is not set: no PulseAudio server to play into";
		ASSERT_STREQ(quibo::AudioOutput::Default().SinkName(), "pulse");
		ASSERT_EQ(system("pactl set-sink-volume @DEFAULT_SINK@ 100% && pactl set-sink-mute "
		                 "@DEFAULT_SINK@ 0"),
		          0);
	}

	// The fit of the sine over the recording from 50 ms after its first
	// sound, for the given length.
	quibo::testing::SineFit Fit(const std::vector<float>& left, double seconds)
	{
		size_t start = quibo::testing::first_sound(left, 0.05f);
		EXPECT_LT(start + 2400 + size_t(seconds * 48000), left.size()) << "recording too short";
		return quibo::testing::fit_sine(left, start + 2400, size_t(seconds * 48000), 997, 48000);
	}
};

// The next file of a list, loaded on the end-of-file notice as the
// application does, starts right after the last frame of the one before.
TEST_F(PlayerJoins, FilesOfAListJoinWithoutAGap)
{
	ASSERT_TRUE(make_sine_files(fFolder, 1.2, 28811));
	quibo::testing::MonitorRecorder recorder(fFolder.File("monitor.raw"));
	ASSERT_TRUE(recorder.WaitUntilRecording()) << "parec records nothing";
	fWatcher->Clear();
	ASSERT_EQ(Load(quibo::testing::ref_for(fFolder.File("first.wav")), true), B_OK);
	ASSERT_TRUE(fWatcher->WaitFor(PlayerProtocol::kEndOfFileNotice));
	ASSERT_EQ(Load(quibo::testing::ref_for(fFolder.File("second.wav")), true), B_OK);
	ASSERT_TRUE(fWatcher->WaitFor(PlayerProtocol::kEndOfFileNotice, 2));
	snooze(500000); // what the server still holds reaches the monitor
	quibo::testing::SineFit fit = Fit(recorder.Left(), 1.0);
	EXPECT_GT(fit.sinad, 60.0);
	EXPECT_LT(fit.worstResidual, 0.01) << "a jump at recorded sample " << fit.worstAt;
}

// Paused a while and resumed, the sound goes on from the sample heard
// last: with the pause's silence taken out, the recording is one sine.
TEST_F(PlayerJoins, PauseAndResumeLoseAndRepeatNothing)
{
	ASSERT_TRUE(make_sine_files(fFolder, 1.5, 24000));
	quibo::testing::MonitorRecorder recorder(fFolder.File("monitor.raw"));
	ASSERT_TRUE(recorder.WaitUntilRecording()) << "parec records nothing";
	fWatcher->Clear();
	ASSERT_EQ(Load(quibo::testing::ref_for(fFolder.File("whole.wav")), true), B_OK);
	snooze(500000);
	ASSERT_EQ(Request(PlayerProtocol::kPause).what, uint32(B_OK));
	snooze(300000);
	ASSERT_EQ(Request(PlayerProtocol::kPlay).what, uint32(B_OK));
	ASSERT_TRUE(fWatcher->WaitFor(PlayerProtocol::kEndOfFileNotice));
	snooze(500000);
	std::vector<float> left = recorder.Left();
	size_t start = quibo::testing::first_sound(left, 0.05f);
	ASSERT_LT(start, left.size());
	// The sine starts at zero: keep the samples before its first sound.
	std::vector<float> sound = without_silence(
	        std::vector<float>(left.begin() + long(start > 100 ? start - 100 : 0), left.end()));
	quibo::testing::SineFit fit = Fit(sound, 1.2);
	EXPECT_GT(fit.sinad, 60.0);
	EXPECT_LT(fit.worstResidual, 0.01) << "a jump at sample " << fit.worstAt;
}

// 'next' (a load that plays) and 'stop' (an eject) while the server
// holds a few hundred milliseconds of the old file: the sink's monitor,
// placed on the test's clock, stops carrying the old file soon after the
// command. The bound is loose for a loaded machine; a driver that let the
// queue play out would hear it for a quarter of a second.
TEST_F(PlayerJoins, NextAndStopCutTheQueuedSoundOff)
{
	ASSERT_TRUE(make_sine_files(fFolder, 3, 24000));
	std::string silent = fFolder.File("silent.wav");
	ASSERT_EQ(system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i anullsrc=r=48000:cl=stereo "
	                  "-t 1 -c:a pcm_s16le '" +
	                  silent + "'")
	                         .c_str()),
	          0);
	const char* commands[] = {"next", "stop"};
	for (const char* command : commands) {
		quibo::testing::TimedRecorder recorder;
		ASSERT_TRUE(recorder.WaitUntilRecording()) << "the monitor records nothing";
		ASSERT_EQ(Load(quibo::testing::ref_for(fFolder.File("whole.wav")), true), B_OK);
		// Long enough for the queue to be full.
		snooze(800000);
		bigtime_t sent = quibo::AudioOutput::Now();
		status_t sentResult = strcmp(command, "next") == 0
		                              ? Load(quibo::testing::ref_for(silent), true)
		                              : status_t(Request(PlayerProtocol::kEject).what);
		ASSERT_EQ(sentResult, B_OK) << command;
		snooze(600000);
		std::vector<float> left = recorder.Left();
		size_t end = left.size();
		while (end > 0 && std::fabs(left[end - 1]) < 0.01f)
			end--;
		ASSERT_GT(end, 0u) << command << ": nothing was heard";
		ASSERT_LT(end, left.size()) << command << ": the old file did not stop";
		int64 heardAfter = recorder.StartTime() + int64(end) * 1000000 / 48000 - sent;
		printf("[ figure ] '%s': the old file is heard %.1f ms after the command\n", command,
		       heardAfter / 1000.0);
		EXPECT_LT(heardAfter, 100000) << command;
		if (strcmp(command, "next") == 0) {
			ASSERT_EQ(Request(PlayerProtocol::kEject).what, uint32(B_OK));
		}
		snooze(100000);
	}
}

// Processes that keep every core busy, from construction until the object
// goes.
class BusyCores
{
public:
	BusyCores()
	{
		unsigned count = std::max(2u, std::thread::hardware_concurrency());
		const char* argv[] = {"sh", "-c", "while :; do :; done", nullptr};
		for (unsigned i = 0; i < count; i++) {
			pid_t child = -1;
			if (posix_spawnp(&child, "sh", nullptr, nullptr, const_cast<char* const*>(argv),
			                 environ) == 0)
				fChildren.push_back(child);
		}
	}
	~BusyCores()
	{
		for (pid_t child : fChildren) {
			kill(child, SIGKILL);
			waitpid(child, nullptr, 0);
		}
	}
	size_t Count() const { return fChildren.size(); }

private:
	std::vector<pid_t> fChildren;
};

// A ten-second sine while every core is kept busy: the written-ahead queue
// rides it out, the fit leaves no spike of a dropout.
TEST_F(PlayerJoins, BusyCoresMakeNoDropout)
{
	ASSERT_TRUE(make_sine_files(fFolder, 10, 24000));
	quibo::testing::MonitorRecorder recorder(fFolder.File("monitor.raw"));
	ASSERT_TRUE(recorder.WaitUntilRecording()) << "parec records nothing";
	{
		BusyCores busy;
		ASSERT_GT(busy.Count(), 0u);
		fWatcher->Clear();
		ASSERT_EQ(Load(quibo::testing::ref_for(fFolder.File("whole.wav")), true), B_OK);
		// Several watchdog spans: the file is longer than one.
		bool ended = false;
		for (int i = 0; i < 4 && !ended; i++)
			ended = fWatcher->WaitFor(PlayerProtocol::kEndOfFileNotice);
		ASSERT_TRUE(ended);
		snooze(500000);
	}
	quibo::testing::SineFit fit = Fit(recorder.Left(), 9.5);
	printf("[ figure ] SINAD under load: %.1f dB\n", fit.sinad);
	EXPECT_GT(fit.sinad, 60.0);
	EXPECT_LT(fit.worstResidual, 0.01) << "a dropout at recorded sample " << fit.worstAt;
}

} // namespace

namespace
{

// The media.name of the sound server's streams (pactl list sink-inputs).
std::string stream_names()
{
	std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("pactl list sink-inputs 2>/dev/null", "r"),
	                                           pclose);
	std::string names;
	char line[512];
	while (pipe && fgets(line, sizeof(line), pipe.get()) != nullptr) {
		if (strstr(line, "media.name = ") != nullptr)
			names += line;
	}
	return names;
}

// The sound server shows the playing file by its title and artist (or its
// title, or its name without tags), and follows 'next'.
TEST_F(PlayerJoins, StreamIsNamedAfterThePlayingFile)
{
	struct Step {
		const char* file;
		const char* tags;
		const char* shown;
	} steps[] = {
	        {"a.mp3", "-metadata title=Morning -metadata artist=Quartet", "Quartet - Morning"},
	        {"b.mp3", "-metadata title=Evening", "\"Evening\""},
	        {"untagged.wav", "", "untagged.wav"},
	};
	for (const Step& step : steps) {
		std::string options =
		        std::string(strstr(step.file, ".mp3") ? "-c:a libmp3lame " : "") + step.tags;
		entry_ref ref = Tone(step.file, 5.0, options);
		ASSERT_EQ(Load(ref, true), B_OK) << step.file;
		std::string names;
		for (bigtime_t until = system_time() + kWatchdog; system_time() < until; snooze(20000)) {
			names = stream_names();
			if (names.find(step.shown) != std::string::npos)
				break;
		}
		EXPECT_NE(names.find(step.shown), std::string::npos) << step.file << ": " << names;
	}
}

} // namespace
