// The sound output on a PulseAudio server of the test's own (a null sink):
// it plays there, its thread sleeps while nothing plays, the first sound
// after a sleep comes at once, the stream's thread allocates nothing while
// it plays; when the server goes away the inputs are still pulled in real
// time and a blocking stop still returns, and when it comes back the
// stream goes back to it.
#include "AllocationCounter.h"
#include "SoundServer.h"
#include "SyntheticExtractor.h"
#include "kernel/OS.h"
#include "media/SoundPlayer.h"
#include "media/output/AudioOutput.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr bigtime_t kWatchdog = 5000000;

template <typename Condition>
bool wait_for(Condition condition, bigtime_t timeout = kWatchdog)
{
	bigtime_t until = system_time() + timeout;
	while (!condition()) {
		if (system_time() > until)
			return false;
		snooze(1000);
	}
	return true;
}

// Sees the stream's periods: how many, whether they held sound, and on
// which thread.
struct WatchTap : quibo::AudioTap {
	WatchTap()
	{
		function = [](void* cookie, const float* frames, int32 count, bigtime_t time) {
			auto* self = static_cast<WatchTap*>(cookie);
			self->thread = pid_t(syscall(SYS_gettid));
			self->periods++;
			for (int32 i = 0; i < 2 * count; i++) {
				if (frames[i] != 0.f) {
					bigtime_t none = 0;
					self->firstSound.compare_exchange_strong(none, time);
					break;
				}
			}
		};
		cookie = this;
	}
	std::atomic<pid_t> thread{0};
	std::atomic<int64> periods{0};
	std::atomic<bigtime_t> firstSound{0};
};

struct Source {
	std::atomic<int64> calls{0};
};

void fill_tone(void* cookie, void* buffer, size_t size, const media_raw_audio_format&)
{
	auto* source = static_cast<Source*>(cookie);
	quibo::testing::count_allocations_of_this_thread();
	auto* samples = static_cast<float*>(buffer);
	for (size_t i = 0; i < size / sizeof(float); i++)
		samples[i] = 0.25f;
	source->calls++;
}

int64 voluntary_switches(pid_t thread)
{
	std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
	std::string line;
	while (std::getline(status, line)) {
		if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
			return std::stoll(line.substr(24));
	}
	return -1;
}

TEST(PulseOutput, PlaysSleepsWakesAndOutlivesTheServer)
{
	if (!quibo::testing::PulseServer::Installed())
		GTEST_SKIP() << "pulseaudio is not installed: the case needs a daemon of its own to kill";
	quibo::testing::TempFolder folder;
	quibo::testing::PulseServer server(folder.Path());
	ASSERT_TRUE(server.Ready()) << "pulseaudio did not start";
	setenv("PULSE_SERVER", server.Address().c_str(), 1);
	quibo::AudioOutput::SetSinkForTesting(quibo::AudioSink::kPulse);

	quibo::AudioOutput& output = quibo::AudioOutput::Default();
	ASSERT_STREQ(output.SinkName(), "pulse");
	WatchTap tap;
	output.SetTap(&tap);
	media_raw_audio_format format;
	format.frame_rate = 44100;
	format.channel_count = 2;
	format.format = B_AUDIO_FLOAT;
	format.byte_order = B_MEDIA_HOST_ENDIAN;
	format.buffer_size = 2048;
	Source source;
	BSoundPlayer player(&format, "tone", fill_tone, nullptr, &source);
	ASSERT_EQ(player.InitCheck(), B_OK);

	for (int round = 0; round < 2; round++) {
		// Asleep: once the stream has gone quiet, its thread is not woken.
		// Before the first start nothing at all is mixed: the stream waits,
		// corked, with nothing queued.
		if (round == 0) {
			snooze(1500000);
			EXPECT_EQ(tap.periods, 0);
		} else {
			ASSERT_TRUE(wait_for([&] { return tap.thread != 0; }));
			snooze(quibo::AudioOutput::kIdleGrace + 200000);
			int64 periods = tap.periods, switches = voluntary_switches(tap.thread);
			snooze(1500000);
			EXPECT_EQ(tap.periods, periods) << "round " << round;
			EXPECT_EQ(voluntary_switches(tap.thread), switches) << "round " << round;
		}

		// Woken: the first sound is mixed within a few milliseconds.
		tap.firstSound = 0;
		bigtime_t started = quibo::AudioOutput::Now();
		player.Start();
		ASSERT_TRUE(wait_for([&] { return tap.firstSound != 0; }));
		EXPECT_LT(tap.firstSound - started, 10000) << "round " << round;
		// Once the server's queue is full, the input is pulled in real time,
		// a large piece every so often: counted over several pieces.
		snooze(600000);
		int64 calls = source.calls, allocations = quibo::testing::counted_allocations();
		snooze(900000);
		// 0.9 s of 44.1 kHz in buffers of 256 frames: about 155 calls.
		EXPECT_NEAR(double(source.calls - calls), 155.0, 45.0) << "round " << round;
		EXPECT_EQ(quibo::testing::counted_allocations(), allocations) << "round " << round;
		player.Stop(true, true);
	}

	// The server goes away: the input is still pulled, in real time.
	player.Start();
	server.Kill();
	ASSERT_TRUE(wait_for([&] { return strcmp(output.SinkName(), "null") == 0; }));
	int64 calls = source.calls;
	snooze(200000);
	EXPECT_NEAR(double(source.calls - calls), 34.0, 12.0);
	bigtime_t before = system_time();
	player.Stop(true, true);
	EXPECT_LT(system_time() - before, 100000);

	// A server at the same address again: the stream goes back to it.
	quibo::testing::PulseServer again(folder.Path());
	ASSERT_TRUE(again.Ready()) << "pulseaudio did not start again";
	player.Start();
	EXPECT_TRUE(wait_for([&] { return strcmp(output.SinkName(), "pulse") == 0; }));
	// A server just started takes a moment before it plays a first stream.
	calls = source.calls;
	EXPECT_TRUE(wait_for([&] { return source.calls > calls + 5; }));
	snooze(600000);
	calls = source.calls;
	snooze(900000);
	EXPECT_NEAR(double(source.calls - calls), 155.0, 45.0);
	player.Stop(true, true);
	output.SetTap(nullptr);
}

} // namespace
