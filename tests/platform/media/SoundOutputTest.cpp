// The sound output as a listener meets it, recorded from the monitor of a
// PulseAudio null sink of the test's own: a 16-bit file reaches a 16-bit
// sink sample for sample, the stream takes the sink's own rate, inputs of
// other rates are resampled cleanly (a sine fit of the recording), the
// stream is named as the player in the server, and without any sound
// device the only complaint on standard error is our own line. Each case
// plays through quibo-sound-probe, a process with an output of its own.
#include "SoundServer.h"
#include "SyntheticExtractor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

using quibo::testing::MonitorRecorder;
using quibo::testing::PulseServer;
using quibo::testing::TempFolder;

const char kSink[] = "quibo_own";

std::string read_text(const std::string& path)
{
	std::ifstream in(path);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A raw file of interleaved 16-bit little-endian samples made by ffmpeg from
// an expression per channel ("0.5*sin(2*PI*1000*t)|...").
bool make_raw(const std::string& path, const std::string& expression, int rate, double seconds)
{
	std::ostringstream command;
	command << "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc='" << expression
	        << "':s=" << rate << ":d=" << seconds << "\" -c:a pcm_s16le -f s16le '" << path << "'";
	return system(command.str().c_str()) == 0;
}

std::vector<int16> read_samples(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	std::vector<int16> samples(bytes.size() / 2);
	for (size_t i = 0; i < samples.size(); i++)
		samples[i] = int16(uint8(bytes[2 * i]) | (uint8(bytes[2 * i + 1]) << 8));
	return samples;
}

class SoundOutput : public testing::Test
{
protected:
	// A server whose only sink is made with these arguments.
	// Skips the test (check IsSkipped; HasFatalFailure when it did not start) when pulseaudio is
	// not installed: PipeWire's pulse server makes a null sink's format its own way.
	void StartServer(const std::string& sinkArguments)
	{
		if (!PulseServer::Installed())
			GTEST_SKIP() << "pulseaudio is not installed: these cases need a daemon of their "
			                "own whose null sink takes the format they give it";
		fServer = std::make_unique<PulseServer>(fFolder.Path(), kSink, sinkArguments);
		ASSERT_TRUE(fServer->Ready()) << "pulseaudio did not start";
		setenv("PULSE_SERVER", fServer->Address().c_str(), 1);
		unsetenv("QUIBO_AUDIO_SINK");
	}

	// Runs the probe to its end (bounded); its outputs are in Out and Err.
	int RunProbe(const std::vector<std::string>& arguments)
	{
		std::vector<const char*> argv{QUIBO_SOUND_PROBE};
		for (const std::string& argument : arguments)
			argv.push_back(argument.c_str());
		argv.push_back(nullptr);
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 1, fFolder.File("out").c_str(),
		                                 O_WRONLY | O_CREAT | O_TRUNC, 0600);
		posix_spawn_file_actions_addopen(&actions, 2, fFolder.File("err").c_str(),
		                                 O_WRONLY | O_CREAT | O_TRUNC, 0600);
		pid_t child = -1;
		int spawned = posix_spawn(&child, argv[0], &actions, nullptr,
		                          const_cast<char* const*>(argv.data()), environ);
		posix_spawn_file_actions_destroy(&actions);
		if (spawned != 0)
			return -1;
		int status = 0;
		for (int i = 0; i < 3000 && waitpid(child, &status, WNOHANG) == 0; i++)
			usleep(10000);
		if (waitpid(child, &status, WNOHANG) == 0) {
			kill(child, SIGKILL);
			waitpid(child, &status, 0);
			return -2;
		}
		return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
	}

	std::string Out() { return read_text(fFolder.File("out")); }
	std::string Err() { return read_text(fFolder.File("err")); }

	TempFolder fFolder;
	std::unique_ptr<PulseServer> fServer;
};

// The stream is made at the default sink's own rate, so that the server
// resamples nothing.
TEST_F(SoundOutput, TakesTheSinksOwnRate)
{
	struct Case {
		const char* sink;
		const char* said;
	} cases[] = {
	        {"rate=44100 format=s16le", "sink=pulse rate=44100\n"},
	        {"rate=96000 format=float32le", "sink=pulse rate=96000\n"},
	        {"rate=48000 format=s24le", "sink=pulse rate=48000\n"},
	};
	for (const Case& c : cases) {
		StartServer(c.sink);
		if (IsSkipped() || HasFatalFailure())
			return;
		EXPECT_EQ(RunProbe({}), 0) << c.sink << ": " << Err();
		EXPECT_EQ(Out(), c.said) << c.sink;
		fServer.reset();
	}
}

// A 48 kHz 16-bit file into a 48 kHz 16-bit sink: the monitor gives back
// the file's samples, every one of them.
TEST_F(SoundOutput, SixteenBitFileReachesSixteenBitSinkAsItIs)
{
	StartServer("rate=48000 format=s16le channels=2");
	if (IsSkipped() || HasFatalFailure())
		return;
	std::string file = fFolder.File("noise.raw");
	ASSERT_TRUE(make_raw(file, "0.6*sin(2*PI*997*t)+0.3*(random(0)-0.5)|0.9*(random(1)-0.5)", 48000,
	                     1.5));
	std::vector<int16> played = read_samples(file);
	ASSERT_GT(played.size(), 100000u);

	MonitorRecorder recorder(fFolder.File("monitor.raw"), kSink, "s16le");
	ASSERT_TRUE(recorder.WaitUntilRecording()) << "parec records nothing";
	ASSERT_EQ(RunProbe({file, "48000", "2"}), 0) << Err();
	std::vector<float> recorded = recorder.Samples();

	// Where the recording's sound starts in the file. The server rewinds
	// the sink when a stream starts, and its monitor may miss what it
	// played before that: the recording can begin a few milliseconds into
	// the file.
	auto step = [&](size_t i) { return int16(lrintf(recorded[i] * 32768.f)); };
	size_t sound = 0;
	while (sound < recorded.size() && step(sound) == 0)
		sound++;
	sound -= sound % 2;
	ASSERT_LT(sound + 64, recorded.size()) << "nothing recorded";
	size_t skipped = played.size();
	for (size_t k = 0; k + 64 <= std::min<size_t>(played.size(), 2 * 4800); k += 2) {
		bool match = true;
		for (size_t i = 0; i < 64 && match; i++)
			match = step(sound + i) == played[k + i];
		if (match) {
			skipped = k;
			break;
		}
	}
	ASSERT_LT(skipped, size_t(2 * 2400)) << "the file's start is not in the recording";
	ASSERT_GE(recorded.size() - sound, played.size() - skipped) << "the recording ends early";
	size_t differ = 0, firstDiffer = 0;
	for (size_t i = skipped; i < played.size(); i++) {
		if (step(sound + i - skipped) != played[i] && differ++ == 0)
			firstDiffer = i;
	}
	EXPECT_EQ(differ, 0u) << "first at sample " << firstDiffer << " of " << played.size();
}

// A half-scale 16-bit sine of another rate into a 48 kHz float sink, fitted
// over a second of the recording: what the fit leaves is about the file's
// own 16-bit rounding (92 dB), not the resampler's images.
TEST_F(SoundOutput, ResamplesWithoutAudibleImages)
{
	struct Case {
		int rate;
		int frequency;
	} cases[] = {{44100, 1000}, {44100, 10000}, {22050, 5000}, {96000, 15000}, {8000, 1000}};
	StartServer("rate=48000 format=float32le channels=2");
	if (IsSkipped() || HasFatalFailure())
		return;
	for (const Case& c : cases) {
		std::string file = fFolder.File("sine.raw");
		std::string tone = "0.5*sin(2*PI*" + std::to_string(c.frequency) + "*t)";
		ASSERT_TRUE(make_raw(file, tone + "|" + tone, c.rate, 1.6));
		MonitorRecorder recorder(fFolder.File("monitor.raw"), kSink, "float32le");
		ASSERT_TRUE(recorder.WaitUntilRecording()) << "parec records nothing";
		ASSERT_EQ(RunProbe({file, std::to_string(c.rate), "2"}), 0) << Err();
		std::vector<float> recorded = recorder.Samples();
		std::vector<float> left(recorded.size() / 2);
		for (size_t i = 0; i < left.size(); i++)
			left[i] = recorded[2 * i];
		size_t start = quibo::testing::first_sound(left, 0.05f);
		ASSERT_LT(start + 60000, left.size()) << c.rate << " Hz: too little sound recorded";
		quibo::testing::SineFit fit =
		        quibo::testing::fit_sine(left, start + 4800, 48000, c.frequency, 48000);
		EXPECT_NEAR(fit.amplitude, 0.5, 0.01) << c.rate << " Hz";
		EXPECT_GE(fit.sinad, 80.0) << c.rate << " Hz, " << c.frequency << " Hz tone";
	}
}

// The desktop's sound settings show the stream as the player's, as music.
TEST_F(SoundOutput, StreamIsNamedAsThePlayer)
{
	StartServer("rate=48000");
	if (IsSkipped() || HasFatalFailure())
		return;
	std::string file = fFolder.File("quiet.raw");
	ASSERT_TRUE(make_raw(file, "0.1*sin(2*PI*440*t)|0.1*sin(2*PI*440*t)", 48000, 3));
	std::string properties;
	std::thread look([&] {
		for (int i = 0; i < 300 && properties.find("application.name") == std::string::npos; i++) {
			usleep(10000);
			std::unique_ptr<FILE, int (*)(FILE*)> pipe(
			        popen("pactl list sink-inputs 2>/dev/null", "r"), pclose);
			std::string text;
			char line[512];
			while (pipe && fgets(line, sizeof(line), pipe.get()) != nullptr)
				text += line;
			properties = text;
		}
	});
	int result = RunProbe({file, "48000", "2"});
	look.join();
	EXPECT_EQ(result, 0) << Err();
	EXPECT_NE(properties.find("application.name = \"QuiboKeyboardPlayer\""), std::string::npos)
	        << properties;
	EXPECT_NE(properties.find("application.icon_name = \"QuiboKeyboardPlayer\""),
	          std::string::npos);
	EXPECT_NE(properties.find("media.role = \"music\""), std::string::npos);
}

// No server and no card: ALSA's own lines stay off standard error; ours
// says in one line where the sound goes.
TEST_F(SoundOutput, WithoutAnyDeviceSaysSoInOneLine)
{
	setenv("PULSE_SERVER", ("unix:" + fFolder.File("none")).c_str(), 1);
	unsetenv("QUIBO_AUDIO_SINK");
	unsetenv("SDL_AUDIODRIVER");
	ASSERT_EQ(RunProbe({}), 0);
	std::string errors = Err();
	EXPECT_EQ(errors.find("ALSA lib"), std::string::npos) << errors;
	size_t lines = 0;
	for (char c : errors)
		lines += c == '\n';
	EXPECT_LE(lines, 1u) << errors;
	if (Out().rfind("sink=null", 0) == 0) {
		EXPECT_EQ(errors.rfind("quibo: ", 0), 0u) << errors;
	}
}

} // namespace
