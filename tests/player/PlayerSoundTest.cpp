// Every listed format plays audibly through the real sound server: the
// player plays each file, generated here, into PulseAudio's test sink, and
// the sink's monitor, recorded with parec, carries the tone.
#include "PlayerTestSupport.h"
#include "kernel/OS.h"
#include "media/AudioOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{

class PlayerSound : public PlayerTest
{
protected:
	static void SetUpTestSuite()
	{
		quibo::testing::install_synthetic_extractor();
		setenv("QUIBO_AUDIO_SINK", "pulse", 1);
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
	ASSERT_EQ(system("pactl set-sink-volume @DEFAULT_SINK@ 100% && pactl set-sink-mute @DEFAULT_SINK@ 0"), 0);

	for (const SoundCase& c : kSounds) {
		std::string path = fFolder.File(c.file);
		ASSERT_TRUE(c.options ? quibo::testing::make_tone(path, c.options, 0.4)
		                      : quibo::testing::make_video_clip(path, 0.4));
		quibo::testing::MonitorRecorder recorder(fFolder.File("monitor.raw"));
		ASSERT_TRUE(recorder.WaitUntilRecording()) << "parec records nothing";
		fWatcher->Clear();
		ASSERT_EQ(Load(quibo::testing::ref_for(path), true), B_OK) << c.file;
		ASSERT_TRUE(fWatcher->WaitFor(QuiboPlayer::kEndOfFileNotice)) << c.file;
		snooze(100000); // what the server still holds reaches the monitor
		std::vector<float> left = recorder.Left();
		float peak = 0;
		for (float sample : left)
			peak = std::max(peak, std::fabs(sample));
		EXPECT_GT(peak, 0.03f) << c.file << " was not heard";
	}
}

} // namespace
