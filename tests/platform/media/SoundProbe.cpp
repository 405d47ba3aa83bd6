// quibo-sound-probe: opens the process's sound output as the player does
// and says on standard output which way out it took and at which rate
// ("sink=pulse rate=48000"). Given a file of raw interleaved samples
// (16-bit little-endian, or 32-bit float with "float"), its rate and its
// channel count, it plays the file through a BSoundPlayer and exits once
// the file's last buffer has had time to be heard. For the tests that
// record the sound server's monitor, one output per process.
#include "kernel/OS.h"
#include "media/SoundPlayer.h"
#include "media/output/AudioOutput.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

struct Source {
	std::vector<char> bytes;
	size_t position = 0;
	std::atomic<bool> done{false};
};

void fill(void* cookie, void* buffer, size_t size, const media_raw_audio_format&)
{
	auto* source = static_cast<Source*>(cookie);
	size_t n = std::min(size, source->bytes.size() - source->position);
	memcpy(buffer, source->bytes.data() + source->position, n);
	memset(static_cast<char*>(buffer) + n, 0, size - n);
	source->position += n;
	if (source->position >= source->bytes.size() && !source->done) {
		source->done = true;
		source->done.notify_all();
	}
}

} // namespace

int main(int argc, char** argv)
{
	quibo::AudioOutput& output = quibo::AudioOutput::Default();
	printf("sink=%s rate=%g\n", output.SinkName(), double(output.FrameRate()));
	fflush(stdout);
	if (argc < 4) {
		// A null sink says why on its own thread.
		snooze(200000);
		return 0;
	}
	bool isFloat = argc > 4 && strcmp(argv[4], "float") == 0;
	Source source;
	// Read in one go: the probe's CPU time counts in the benchmark's figures.
	std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
	std::streamoff size = in ? std::streamoff(in.tellg()) : 0;
	source.bytes.resize(size_t(std::max<std::streamoff>(size, 0)));
	in.seekg(0);
	if (!in.read(source.bytes.data(), std::streamsize(source.bytes.size())))
		source.bytes.clear();
	if (source.bytes.empty()) {
		fprintf(stderr, "quibo-sound-probe: %s: no samples\n", argv[1]);
		return 1;
	}
	media_raw_audio_format format;
	format.frame_rate = float(atof(argv[2]));
	format.channel_count = uint32(atoi(argv[3]));
	format.format = isFloat ? B_AUDIO_FLOAT : B_AUDIO_SHORT;
	format.byte_order = B_MEDIA_LITTLE_ENDIAN;
	format.buffer_size = 4096 * format.channel_count * (isFloat ? 4 : 2);
	BSoundPlayer player(&format, "probe", fill, nullptr, &source);
	if (player.InitCheck() != B_OK || player.Start() != B_OK) {
		fprintf(stderr, "quibo-sound-probe: the player does not start\n");
		return 1;
	}
	// A stream that never pulls the file ends the probe in a while.
	double seconds = double(source.bytes.size()) /
	                 (double(format.frame_rate) * format.channel_count * (isFloat ? 4 : 2));
	std::thread([seconds] {
		std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 30));
		fprintf(stderr, "quibo-sound-probe: the file was not played out\n");
		_exit(2);
	}).detach();
	// Woken once, at the end, so that the probe's own thread does not count
	// in the output's wake-ups.
	source.done.wait(false);
	// What the server holds, and the last buffer itself, play out.
	snooze(400000);
	player.Stop(true, true);
	return 0;
}
