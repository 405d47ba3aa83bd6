// BSoundPlayer as inputs of the process-wide stream, here the real-time null
// sink: buffers of each player's own format reach the mix, Stop(true) really
// stops the buffer function, and the stream's thread allocates nothing.
#include "media/SoundPlayer.h"

#include "AllocationCounter.h"
#include "kernel/OS.h"
#include "media/output/AudioOutput.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace
{

constexpr bigtime_t kWatchdog = 3000000;

struct Source {
	uint8 byte = 0;
	std::atomic<int32> calls{0};
	std::atomic<bool> inside{false};
	std::atomic<size_t> lastSize{0};
	bigtime_t dwell = 0;
};

void fill_constant(void* cookie, void* buffer, size_t size, const media_raw_audio_format&)
{
	auto* source = static_cast<Source*>(cookie);
	quibo::testing::count_allocations_of_this_thread();
	source->inside = true;
	memset(buffer, source->byte, size);
	source->lastSize = size;
	if (source->dwell > 0)
		snooze(source->dwell);
	source->calls++;
	source->inside = false;
}

// The level the tap sees, left channel, averaged over the last period.
struct LevelTap : quibo::AudioTap {
	LevelTap()
	{
		function = [](void* cookie, const float* frames, int32 count, bigtime_t) {
			auto* self = static_cast<LevelTap*>(cookie);
			double sum = 0;
			for (int32 i = 0; i < count; i++)
				sum += frames[2 * i];
			self->level = float(sum / count);
			self->periods++;
		};
		cookie = this;
	}
	std::atomic<float> level{0};
	std::atomic<int64> periods{0};
};

media_raw_audio_format make_format(float rate, uint32 channels, uint32 sampleFormat,
                                   size_t bufferSize)
{
	media_raw_audio_format format;
	format.frame_rate = rate;
	format.channel_count = channels;
	format.format = sampleFormat;
	format.byte_order = B_MEDIA_HOST_ENDIAN;
	format.buffer_size = bufferSize;
	return format;
}

template <typename Condition>
bool wait_for(Condition condition)
{
	bigtime_t until = system_time() + kWatchdog;
	while (!condition()) {
		if (system_time() > until)
			return false;
		snooze(1000);
	}
	return true;
}

class SoundPlayerTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { quibo::AudioOutput::SetSinkForTesting(quibo::AudioSink::kNull); }
	void SetUp() override { quibo::AudioOutput::Default().SetTap(&fTap); }
	void TearDown() override { quibo::AudioOutput::Default().SetTap(nullptr); }

	// The level once a few periods have passed since now.
	float SettledLevel()
	{
		int64 start = fTap.periods;
		EXPECT_TRUE(wait_for([&] { return fTap.periods > start + 4; }));
		return fTap.level;
	}

	LevelTap fTap;
};

TEST_F(SoundPlayerTest, RefusesFormatsItCannotConvert)
{
	struct Case {
		media_raw_audio_format format;
		BufferPlayerFunc function;
	} cases[] = {
	        {make_format(0, 2, B_AUDIO_SHORT, 1024), fill_constant},
	        {make_format(44100, 0, B_AUDIO_SHORT, 1024), fill_constant},
	        {make_format(44100, 2, 0x3, 1024), fill_constant},
	        {make_format(44100, 2, B_AUDIO_SHORT, 3), fill_constant},
	        {make_format(44100, 2, B_AUDIO_SHORT, 1024), nullptr},
	};
	for (const Case& c : cases) {
		BSoundPlayer player(&c.format, "bad", c.function);
		EXPECT_EQ(player.InitCheck(), B_MEDIA_BAD_FORMAT);
		EXPECT_EQ(player.Start(), B_MEDIA_BAD_FORMAT);
	}
}

// Each input is pulled with its own buffer size and cookie, converted to
// the stream's format and mixed with the others.
TEST_F(SoundPlayerTest, ConvertsAndMixesInputs)
{
	struct Case {
		media_raw_audio_format format;
		uint8 byte;
		float level;
	} cases[] = {
	        {make_format(22050, 1, B_AUDIO_UCHAR, 300), 0xC0, 0.5f},
	        {make_format(44100, 2, B_AUDIO_SHORT, 4096), 0x10, 4112 / 32768.f},
	        {make_format(48000, 2, B_AUDIO_FLOAT, 2048), 0, 0.f},
	};
	for (const Case& c : cases) {
		Source source;
		source.byte = c.byte;
		BSoundPlayer player(&c.format, "level", fill_constant);
		ASSERT_EQ(player.InitCheck(), B_OK);
		player.SetCookie(&source);
		ASSERT_EQ(player.Start(), B_OK);
		EXPECT_NEAR(SettledLevel(), c.level, 1e-3);
		EXPECT_EQ(source.lastSize, c.format.buffer_size);
		player.Stop(true, true);
		EXPECT_NEAR(SettledLevel(), 0.f, 1e-6);
	}

	Source quarter;
	quarter.byte = 0x20; // 0x2020 as 16-bit: about a quarter
	media_raw_audio_format format = make_format(48000, 2, B_AUDIO_SHORT, 1024);
	BSoundPlayer first(&format, "a", fill_constant, nullptr, &quarter);
	BSoundPlayer second(&format, "b", fill_constant, nullptr, &quarter);
	first.Start();
	second.Start();
	EXPECT_NEAR(SettledLevel(), 2 * 0x2020 / 32768.f, 1e-3);
	second.SetHasData(false);
	EXPECT_NEAR(SettledLevel(), 0x2020 / 32768.f, 1e-3);
}

// Stop(true) returns only once the buffer function has returned, and it is
// not called again until Start.
TEST_F(SoundPlayerTest, BlockingStopEndsBufferFunction)
{
	media_raw_audio_format format = make_format(44100, 2, B_AUDIO_SHORT, 1024);
	for (int round = 0; round < 20; round++) {
		Source source;
		source.dwell = 1500;
		BSoundPlayer player(&format, "stop", fill_constant, nullptr, &source);
		player.Start();
		ASSERT_TRUE(wait_for([&] { return source.calls > round % 3; }));
		player.Stop(true, true);
		EXPECT_FALSE(source.inside);
		int32 calls = source.calls;
		snooze(20000);
		EXPECT_EQ(source.calls, calls);
		EXPECT_FALSE(player.IsPlaying());
	}
}

// Only an input whose rate or channels differ from the stream's needs the
// media add-on (its resampler). Without the add-on such an input is refused
// with the reason on standard error, while stereo at the stream's rate still
// plays and maps no FFmpeg library. The add-on is looked for once per
// process, so this runs in a freshly started copy of the test.
TEST_F(SoundPlayerTest, WithoutTheAddOnOnlyResampledInputsAreRefused)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	auto maps_ffmpeg = [] {
		FILE* maps = fopen("/proc/self/maps", "r");
		bool found = false;
		char line[4096];
		while (maps != nullptr && fgets(line, sizeof(line), maps) != nullptr)
			found = found || strstr(line, "libswresample") != nullptr ||
			        strstr(line, "libavutil") != nullptr;
		if (maps != nullptr)
			fclose(maps);
		return found;
	};
	EXPECT_EXIT(
	        {
		        setenv("QUIBO_MEDIA_ADDON", "/nonexistent/ffmpeg.so", 1);
		        float rate = quibo::AudioOutput::Default().FrameRate();
		        Source source;
		        source.byte = 0x10;
		        media_raw_audio_format same = make_format(rate, 2, B_AUDIO_SHORT, 1024);
		        BSoundPlayer plain(&same, "same rate", fill_constant, nullptr, &source);
		        bool plays = plain.InitCheck() == B_OK && plain.Start() == B_OK &&
		                     std::abs(SettledLevel() - 0x1010 / 32768.f) < 1e-3f;
		        plain.Stop(true, true);
		        bool unmapped = !maps_ffmpeg();
		        bool refused = true;
		        for (const media_raw_audio_format& format :
		             {make_format(rate / 2, 2, B_AUDIO_SHORT, 1024),
		              make_format(rate, 6, B_AUDIO_FLOAT, 6 * 4 * 256)}) {
			        BSoundPlayer player(&format, "resampled", fill_constant, nullptr, &source);
			        refused = refused && player.InitCheck() == B_MEDIA_NO_HANDLER &&
			                  player.Start() != B_OK;
		        }
		        fflush(stderr);
		        _exit(plays && unmapped && refused ? 0 : 1);
	        },
	        testing::ExitedWithCode(0),
	        "cannot play sound of [0-9]+ Hz, 2 channels at [0-9]+ Hz: the FFmpeg media add-on is "
	        "not installed \\([^\n]*cannot open shared object");
}

// The stream's thread (mixing, converting and the buffer functions)
// allocates nothing, however often players come and go.
TEST_F(SoundPlayerTest, StreamThreadAllocatesNothing)
{
	media_raw_audio_format formats[] = {
	        make_format(44100, 2, B_AUDIO_SHORT, 1024),
	        make_format(8000, 1, B_AUDIO_UCHAR, 64),
	        make_format(96000, 6, B_AUDIO_FLOAT, 6 * 4 * 512),
	};
	Source source;
	source.byte = 1;
	// The counter sees what a counted thread allocates.
	int64 control = quibo::testing::counted_allocations();
	std::thread([] {
		quibo::testing::count_allocations_of_this_thread();
		static int* volatile kept;
		kept = new int(1); // kept through a volatile so it is not elided
		delete kept;
	}).join();
	ASSERT_EQ(quibo::testing::counted_allocations(), control + 1);

	int64 before = quibo::testing::counted_allocations();
	for (int round = 0; round < 10; round++) {
		BSoundPlayer player(&formats[round % 3], "alloc", fill_constant, nullptr, &source);
		player.Start();
		int32 calls = source.calls;
		ASSERT_TRUE(wait_for([&] { return source.calls > calls + 2; }));
		player.Stop(true, round % 2 == 0);
	}
	EXPECT_EQ(quibo::testing::counted_allocations() - before, 0);
}

} // namespace
