// Prints how soon a volume change through the software mixer (the fallback
// when there is no system mixer) reaches the sound: from SetVolume to the
// first mixed period that carries the new gain, seen by the output's tap,
// and to the time that period is handed to the device. A constant input at
// the stream's rate plays while the volume flips between two levels, each
// change at another phase of the period (target: heard within 50 ms).
// Usage: volume_bench [--sink null|sdl] [--rounds N]
#include "SyntheticExtractor.h"
#include "kernel/OS.h"
#include "media/SoundPlayer.h"
#include "media/mixer/Mixer.h"
#include "media/output/AudioOutput.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr float kInputLevel = 0.5f;

void fill_level(void*, void* buffer, size_t size, const media_raw_audio_format&)
{
	float* samples = static_cast<float*>(buffer);
	std::fill(samples, samples + size / sizeof(float), kInputLevel);
}

// The stream's thread: notes the first period whose level is the expected
// one. Atomics only, nothing allocated.
struct GainTap : quibo::AudioTap {
	GainTap()
	{
		function = [](void* cookie, const float* frames, int32 count, bigtime_t time) {
			auto* self = static_cast<GainTap*>(cookie);
			self->periods.fetch_add(1);
			float expected = self->expected.load();
			if (count <= 0 || expected < 0 || self->mixedAt.load() != 0)
				return;
			if (std::fabs(frames[0] - expected) > 1e-4f)
				return;
			self->handedAt.store(time);
			self->mixedAt.store(quibo::AudioOutput::Now());
		};
		cookie = this;
	}
	std::atomic<int64> periods{0};
	std::atomic<float> expected{-1};
	std::atomic<bigtime_t> mixedAt{0};
	std::atomic<bigtime_t> handedAt{0};
};

void print_figure(const char* what, std::vector<double> values)
{
	if (values.empty())
		return;
	std::sort(values.begin(), values.end());
	printf("%-34s median %6.2f ms, p90 %6.2f ms, max %6.2f ms (%zu changes)\n", what,
	       values[values.size() / 2], values[values.size() * 9 / 10], values.back(), values.size());
}

} // namespace

int main(int argc, char** argv)
{
	std::string sink = "null";
	int rounds = 200;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--sink") == 0 && i + 1 < argc)
			sink = argv[++i];
		else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
			rounds = std::max(10, atoi(argv[++i]));
		else {
			fprintf(stderr, "usage: volume_bench [--sink null|sdl] [--rounds N]\n");
			return 2;
		}
	}
	// A runtime folder of its own, so the user's volume is left alone.
	quibo::testing::TempFolder folder;
	setenv("XDG_RUNTIME_DIR", folder.Path().c_str(), 1);
	setenv("QUIBO_AUDIO_SINK", sink.c_str(), 1);
	if (sink == "sdl" && getenv("SDL_AUDIODRIVER") == nullptr)
		setenv("SDL_AUDIODRIVER", "dummy", 1);

	status_t error = B_OK;
	std::string why;
	std::unique_ptr<quibo::MixerBackend> mixer = quibo::make_software_mixer(nullptr, &error, &why);
	if (mixer == nullptr) {
		fprintf(stderr, "volume_bench: no software mixer: %s\n", why.c_str());
		return 1;
	}
	quibo::AudioOutput& output = quibo::AudioOutput::Default();
	GainTap tap;
	output.SetTap(&tap);
	media_raw_audio_format format;
	format.frame_rate = output.FrameRate();
	format.channel_count = 2;
	format.format = B_AUDIO_FLOAT;
	format.byte_order = B_MEDIA_HOST_ENDIAN;
	format.buffer_size = 1024 * 2 * sizeof(float);
	BSoundPlayer player(&format, "volume", fill_level);
	if (player.InitCheck() != B_OK || player.Start() != B_OK) {
		fprintf(stderr, "volume_bench: cannot play: %s\n", strerror(player.InitCheck()));
		return 1;
	}
	// The changes are timed once the stream runs steadily: a sink may take
	// a while to start (SDL over PulseAudio, most of a second).
	bigtime_t steadyBy = quibo::AudioOutput::Now() + 5000000;
	while (tap.periods.load() < 100 && quibo::AudioOutput::Now() < steadyBy)
		snooze(1000);
	snooze(200000);

	std::vector<double> mixed, handed;
	int lost = 0;
	uint32 phase = 12345;
	for (int round = 0; round < rounds; round++) {
		// Each change at another point of the period.
		phase = phase * 1103515245 + 12345;
		snooze(5000 + bigtime_t(phase >> 16) % 10000);
		float volume = round % 2 == 0 ? 0.5f : 1.0f;
		float levels[2] = {volume, volume};
		tap.mixedAt.store(0);
		tap.expected.store(kInputLevel * volume * volume * volume);
		bigtime_t start = quibo::AudioOutput::Now();
		if (mixer->SetVolume(levels) != B_OK) {
			fprintf(stderr, "volume_bench: the volume cannot be set\n");
			return 1;
		}
		bigtime_t until = start + 1000000;
		while (tap.mixedAt.load() == 0 && quibo::AudioOutput::Now() < until)
			snooze(200);
		tap.expected.store(-1);
		if (tap.mixedAt.load() == 0) {
			lost++;
			continue;
		}
		mixed.push_back((tap.mixedAt.load() - start) / 1000.0);
		if (mixed.back() > 50)
			printf("  change %d took %.1f ms\n", round, mixed.back());
		handed.push_back((tap.handedAt.load() - start) / 1000.0);
	}
	player.Stop(true, true);
	output.SetTap(nullptr);
	printf("software mixer volume change, sink %s, %.0f Hz:\n", sink.c_str(), output.FrameRate());
	print_figure("  to the mixed period", mixed);
	print_figure("  to its hand-over to the device", handed);
	if (lost > 0)
		printf("  %d changes never reached the mix within 1 s\n", lost);
	printf("(target: heard within 50 ms)\n");
	return lost > 0 ? 1 : 0;
}
