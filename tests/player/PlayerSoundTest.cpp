// Every listed format plays audibly through the real sound server: the
// player plays each file, generated here, into PulseAudio's test sink, and
// the sink's monitor, recorded with parec, carries the tone. Two files cut
// from one sine and played as a list join without a gap, and a pause then
// resume loses and repeats nothing: a sine fit over the recording leaves no
// spike. So does a pause or a stop of any length, up to long after the
// stream went to sleep, and the position just after the start agrees with
// what is heard. 'next' and 'stop' with a few hundred milliseconds queued
// cut the old file off at once, and every core kept busy by other
// processes makes no dropout.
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
#include <string>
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
		recorder.WaitUntilPlayedOut(0.03f); // what the server still holds reaches the monitor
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
		const char* sink = quibo::AudioOutput::Default().SinkName();
		ASSERT_EQ(strncmp(sink, Sink(), strlen(Sink())), 0) << sink;
		ASSERT_EQ(system("pactl set-sink-volume @DEFAULT_SINK@ 100% && pactl set-sink-mute "
		                 "@DEFAULT_SINK@ 0"),
		          0);
	}

	// The way out the suite plays through, as AudioOutput::SinkName begins.
	virtual const char* Sink() const { return "pulse"; }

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
	EXPECT_TRUE(recorder.WaitUntilPlayedOut(0.05f)) << "what the server held never ended";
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
	EXPECT_TRUE(recorder.WaitUntilPlayedOut(0.05f)) << "what the server held never ended";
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

using quibo::testing::sound_before;
using quibo::testing::sound_spans;
using quibo::testing::SoundSpan;

struct HoldCase {
	const char* name;
	bigtime_t length;
};

const HoldCase kHolds[] = {
        {"0.1 s", 100000}, {"0.8 s", 800000}, {"3 s", 3000000}, {"10 s", 10000000}};

// A sine file played, held (paused or stopped) for a while and played
// again, recorded at the monitor on the test's clock.
class PlayerHolds : public PlayerJoins
{
protected:
	static constexpr double kSeconds = 1.5;
	static constexpr size_t kFrames = size_t(kSeconds * 48000);

	// Where the sound of the file starts in the recording: its first
	// sound, or after a stop the first sound after the stop's silence
	// (npos while there is none).
	using StartOf = size_t (*)(const std::vector<float>& left);
	static size_t FirstSound(const std::vector<float>& left)
	{
		std::vector<SoundSpan> spans = sound_spans(left, 8);
		return spans.empty() ? left.size() : spans[0].begin;
	}
	static size_t SoundAfterTheStop(const std::vector<float>& left)
	{
		// The stop's silence is longer than 50 ms.
		std::vector<SoundSpan> parts = sound_spans(left, 2400);
		return parts.size() < 2 ? left.size() : parts[1].begin;
	}

	// Plays the sine, holds it at 0.5 s with hold for the case's length,
	// sends again, and asks for the position 50 ms later. Checks that the
	// file from start on is heard whole, once and in order (one sine of
	// its length once the holds' silence is taken out), and that the
	// position agrees with what the monitor carried when it was asked.
	void PlayHoldAndPlay(const HoldCase& hold, uint32 holdRequest, StartOf start)
	{
		std::string name = std::string(holdRequest == PlayerProtocol::kPause ? "pause" : "stop") +
		                   " of " + hold.name;
		entry_ref whole = quibo::testing::ref_for(fFolder.File("whole.wav"));
		quibo::testing::TimedRecorder recorder;
		ASSERT_TRUE(recorder.WaitUntilRecording()) << "the monitor records nothing";
		ASSERT_EQ(Load(whole, true), B_OK);
		snooze(500000); // the place of the hold
		ASSERT_EQ(Request(holdRequest).what, uint32(B_OK)) << name;
		snooze(hold.length);
		fWatcher->Clear();
		ASSERT_EQ(holdRequest == PlayerProtocol::kPause
		                  ? status_t(Request(PlayerProtocol::kPlay).what)
		                  : Load(whole, true),
		          B_OK)
		        << name;
		snooze(50000); // the moment just after the start that is checked
		bigtime_t sent = quibo::AudioOutput::Now();
		BMessage time = Request(PlayerProtocol::kGetTime);
		bigtime_t askedAt = (sent + quibo::AudioOutput::Now()) / 2;
		bigtime_t position = -1;
		EXPECT_EQ(time.FindInt64(PlayerProtocol::kTimeField, &position), B_OK) << name;
		ASSERT_TRUE(fWatcher->WaitFor(PlayerProtocol::kEndOfFileNotice)) << name;

		// Waits until the whole file and a tenth of a second of silence
		// after it have reached the monitor.
		std::vector<float> left;
		std::vector<SoundSpan> spans;
		for (bigtime_t until = system_time() + kWatchdog; system_time() < until; snooze(20000)) {
			left = recorder.LeftSoFar();
			size_t first = start(left);
			spans = first < left.size() ? sound_spans(left, 8, first) : std::vector<SoundSpan>();
			if (!spans.empty() && left.size() - spans.back().end >= 4800 &&
			    sound_before(spans, left.size()) >= kFrames - 3)
				break;
		}
		ASSERT_FALSE(spans.empty()) << name << ": the file's start was not heard";

		std::vector<float> sound;
		for (const SoundSpan& span : spans)
			sound.insert(sound.end(), left.begin() + long(span.begin),
			             left.begin() + long(span.end));
		// The sine's first sample is zero, and so may be one at a cut.
		EXPECT_NEAR(double(sound.size()), double(kFrames), 3.0) << name << ": samples heard";
		quibo::testing::SineFit fit = quibo::testing::fit_sine(sound, 0, sound.size(), 997, 48000);
		EXPECT_GT(fit.sinad, 60.0) << name;
		EXPECT_LT(fit.worstResidual, 0.01) << name << ": a jump at sample " << fit.worstAt;

		int64 index = recorder.SampleAt(askedAt);
		ASSERT_GE(index, 0) << name;
		bigtime_t heard = bigtime_t(sound_before(spans, size_t(index))) * 1000000 / 48000;
		printf("[ figure ] %s: position %.1f ms, heard %.1f ms\n", name.c_str(), position / 1000.0,
		       heard / 1000.0);
		EXPECT_NEAR(double(position), double(heard), 30000.0) << name;
	}
};

// Paused for any length, from under the output's idle grace to long after
// its stream went to sleep, the file goes on from the sample heard last,
// and the position reported just after the resume is what was heard.
TEST_F(PlayerHolds, PausesOfAnyLengthLoseAndRepeatNothing)
{
	ASSERT_TRUE(make_sine_files(fFolder, kSeconds, 24000));
	for (const HoldCase& hold : kHolds) {
		PlayHoldAndPlay(hold, PlayerProtocol::kPause, FirstSound);
	}
}

// Stopped for any length and played again, the file starts at its first
// sample, and the position reported just after the start is what was
// heard of it.
TEST_F(PlayerHolds, PlayAfterAStopOfAnyLengthStartsAtTheFirstSample)
{
	ASSERT_TRUE(make_sine_files(fFolder, kSeconds, 24000));
	for (const HoldCase& hold : kHolds) {
		PlayHoldAndPlay(hold, PlayerProtocol::kEject, SoundAfterTheStop);
	}
}

// Through SDL (into the same sound server), whose device is closed a few
// seconds after the last input stopped: play after a stop long enough for
// that starts at the file's first sample. (SDL writes 5 ms periods, which
// a loaded machine may let run dry later in the file: only the start is
// checked.)
class PlayerSdl : public PlayerJoins
{
protected:
	static void SetUpTestSuite()
	{
		quibo::testing::install_synthetic_extractor();
		setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
		quibo::AudioOutput::SetSinkForTesting(quibo::AudioSink::kSdl);
	}
	const char* Sink() const override { return "sdl"; }
};

TEST_F(PlayerSdl, PlayAfterTheDeviceClosedStartsAtTheFirstSample)
{
	ASSERT_TRUE(make_sine_files(fFolder, 1.0, 24000));
	entry_ref whole = quibo::testing::ref_for(fFolder.File("whole.wav"));
	quibo::testing::MonitorRecorder recorder(fFolder.File("monitor.raw"));
	ASSERT_TRUE(recorder.WaitUntilRecording()) << "parec records nothing";
	ASSERT_EQ(Load(whole, true), B_OK);
	snooze(300000); // the place of the stop
	ASSERT_EQ(Request(PlayerProtocol::kEject).what, uint32(B_OK));
	snooze(4000000); // the device closes after three seconds
	fWatcher->Clear();
	ASSERT_EQ(Load(whole, true), B_OK);
	ASSERT_TRUE(fWatcher->WaitFor(PlayerProtocol::kEndOfFileNotice));
	EXPECT_TRUE(recorder.WaitUntilPlayedOut(0.05f)) << "what the server held never ended";
	std::vector<float> left = recorder.Left();
	std::vector<SoundSpan> parts = sound_spans(left, 2400);
	ASSERT_GE(parts.size(), 2u) << "the second start was not heard";
	// The file's first 50 ms, sample for sample (its 16-bit steps apart).
	size_t start = parts[1].begin - 1; // the sine's first sample is zero
	ASSERT_LT(start + 2400, left.size());
	double worst = 0;
	for (size_t n = 0; n < 2400; n++) {
		double expected = 0.5 * std::sin(2 * M_PI * 997 * double(n) / 48000);
		worst = std::max(worst, std::fabs(left[start + n] - expected));
	}
	EXPECT_LT(worst, 3e-4) << "the start heard is not the file's first 50 ms";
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
		// Until the monitor has carried a tenth of a second of silence.
		for (bigtime_t until = system_time() + kWatchdog; system_time() < until; snooze(20000)) {
			std::vector<float> sofar = recorder.LeftSoFar();
			size_t quiet = 0;
			while (quiet < sofar.size() && std::fabs(sofar[sofar.size() - 1 - quiet]) < 0.01f)
				quiet++;
			if (quiet >= 4800 && quiet < sofar.size())
				break;
		}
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
		EXPECT_TRUE(recorder.WaitUntilPlayedOut(0.05f)) << "what the server held never ended";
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
