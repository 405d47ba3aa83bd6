// Every listed format plays audibly through the real sound server: the
// player plays each file, generated here, into PulseAudio's test sink, and
// the sink's monitor, recorded with parec, carries the tone.
#include "PlayerTestSupport.h"
#include "kernel/OS.h"
#include "media/AudioOutput.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// parec writing the sink's monitor as 16-bit stereo at 48 kHz into a file.
class Recorder
{
public:
	explicit Recorder(const std::string& path) : fPath(path)
	{
		const char* sink = getenv("QUIBO_TEST_SINK");
		std::string device = std::string(sink ? sink : "quibo_test") + ".monitor";
		fChild = fork();
		if (fChild == 0) {
			int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			dup2(out, 1);
			execlp("parec", "parec", "--latency-msec=20", "-d", device.c_str(), "--format=s16le",
			       "--rate=48000", "--channels=2", "--raw", static_cast<char*>(nullptr));
			_exit(127);
		}
	}
	~Recorder() { Stop(); }

	void Stop()
	{
		if (fChild <= 0)
			return;
		kill(fChild, SIGTERM);
		for (int i = 0; i < 100 && waitpid(fChild, nullptr, WNOHANG) == 0; i++)
			snooze(10000);
		if (waitpid(fChild, nullptr, WNOHANG) == 0) {
			kill(fChild, SIGKILL);
			waitpid(fChild, nullptr, 0);
		}
		fChild = -1;
	}

	// The loudest sample recorded, 0..1.
	double Peak()
	{
		Stop();
		std::ifstream in(fPath, std::ios::binary);
		std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
		                        std::istreambuf_iterator<char>());
		double peak = 0;
		for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
			int16 sample = int16(uint8(bytes[i]) | (uint8(bytes[i + 1]) << 8));
			peak = std::max(peak, std::abs(sample / 32768.0));
		}
		return peak;
	}

	size_t Bytes() const
	{
		struct stat info {
		};
		return stat(fPath.c_str(), &info) == 0 ? size_t(info.st_size) : 0;
	}

private:
	std::string fPath;
	pid_t fChild = -1;
};

struct PeriodTap : quibo::AudioTap {
	PeriodTap()
	{
		function = [](void* cookie, const float*, int32, bigtime_t) {
			static_cast<PeriodTap*>(cookie)->periods++;
		};
		cookie = this;
	}
	std::atomic<int64> periods{0};
};

class PlayerSound : public PlayerTest
{
protected:
	static void SetUpTestSuite()
	{
		quibo::testing::install_synthetic_extractor();
		unsetenv("QUIBO_AUDIO_SINK");
		setenv("SDL_AUDIODRIVER", "pulseaudio", 0);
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
	PeriodTap tap;
	quibo::AudioOutput& output = quibo::AudioOutput::Default();
	ASSERT_STREQ(output.SinkName(), "sdl:pulseaudio");
	output.SetTap(&tap);
	// The server takes a moment after the stream opens before it pulls at a
	// steady pace.
	bigtime_t until = system_time() + kWatchdog;
	while (tap.periods < 200 && system_time() < until)
		snooze(10000);
	ASSERT_GE(tap.periods, 200);

	for (const SoundCase& c : kSounds) {
		std::string path = fFolder.File(c.file);
		ASSERT_TRUE(c.options ? quibo::testing::make_tone(path, c.options, 0.4)
		                      : quibo::testing::make_video_clip(path, 0.4));
		Recorder recorder(fFolder.File("monitor.raw"));
		// parec is connected once bytes flow.
		until = system_time() + kWatchdog;
		while (recorder.Bytes() < 4800 && system_time() < until)
			snooze(10000);
		ASSERT_GE(recorder.Bytes(), 4800u) << "parec records nothing";
		fWatcher->Clear();
		ASSERT_EQ(Load(quibo::testing::ref_for(path), true), B_OK) << c.file;
		ASSERT_TRUE(fWatcher->WaitFor(QuiboPlayer::kEndOfFileNotice)) << c.file;
		snooze(100000); // what the server still holds reaches the monitor
		EXPECT_GT(recorder.Peak(), 0.03) << c.file << " was not heard";
	}
	output.SetTap(nullptr);
}

} // namespace
