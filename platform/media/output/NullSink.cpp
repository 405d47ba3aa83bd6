// The null sink: the stream mixed on a thread of its own, in real time or
// flat out, when no device takes it (or the sound server went away).
#include "media/output/AudioOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

namespace quibo
{

namespace
{

bigtime_t monotonic_now()
{
	return AudioOutput::Now();
}

// The platform's sleeps take locks.
void sleep_until(bigtime_t time)
{
	timespec until{time_t(time / 1000000), long(time % 1000000) * 1000};
	while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
	}
}

} // namespace

// Paced like a device would be, or flat out for benchmarks. A while after
// the last input stopped it waits for the next one instead.
// NOLINTBEGIN(performance-unnecessary-value-param): the output's rework owns this signature
void AudioOutput::RunNullSink(bool paced, std::string reason, bool (*retry)(void*), void* cookie)
// NOLINTEND(performance-unnecessary-value-param)
{
	constexpr bigtime_t kRetryEvery = 2000000;
	if (!reason.empty())
		fprintf(stderr, "quibo: %s; sound goes to a null sink\n", reason.c_str());
	fSinkName = paced ? "null" : "null-fast";
	int32 count = fPeriodFrames;
	std::unique_ptr<float[]> frames(new float[size_t(count) * 2]);
	bigtime_t period = bigtime_t(count * 1000000.0 / fFrameRate);
	bigtime_t next = monotonic_now(), idleSince = -1, lastTry = next;
	for (;;) {
		bool playing = Mix(frames.get(), count, next);
		if (retry != nullptr && playing && next - lastTry >= kRetryEvery) {
			if (retry(cookie))
				return;
			lastTry = next = monotonic_now();
		}
		if (playing || fRunning.load() > 0) {
			idleSince = -1;
		} else if (idleSince < 0) {
			idleSince = next;
		} else if (next - idleSince > kIdleGrace) {
			while (fRunning.load() == 0)
				fRunning.wait(0);
			next = monotonic_now();
			idleSince = -1;
			continue;
		}
		if (!paced) {
			next = monotonic_now();
			// Nothing to hurry for; and a silent period while an input
			// plays is one whose decoder is behind (it decodes on a thread
			// of its own): flat out means as fast as it decodes.
			if (!playing || std::all_of(frames.get(), frames.get() + size_t(count) * 2,
			                            [](float sample) { return sample == 0.f; }))
				sleep_until(next + period);
			continue;
		}
		next += period;
		bigtime_t now = monotonic_now();
		if (now > next + 20 * period)
			next = now; // suspended for a while: do not rush to catch up
		sleep_until(next);
	}
}

} // namespace quibo
