/*
 * Mixes the attached inputs into float stereo periods for whichever thread calls Mix, a driver's
 * or the null sink's loop. Other threads reach the mix through atomics: they fill or clear input
 * slots, count running inputs, and leave a rewrite, a join point or a stream name to be taken
 * later. Detach and SetTap change a pointer first and then wait for the period under way to end,
 * as it may still hold the old one.
 */
#include "media/output/AudioOutput.h"

#include "kernel/OS.h"
#include "media/output/AudioInput.h"
#include "media/output/PulseOutput.h"
#include "media/output/SdlOutput.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

namespace quibo
{

namespace
{

constexpr int32 kPeriodFrames = 256;

uint64 this_thread_key()
{
	return uint64(pthread_self());
}

float clamp_sample(float value)
{
	return value > 1.f ? 1.f : (value < -1.f ? -1.f : value);
}

} // namespace

bigtime_t AudioOutput::Now()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return bigtime_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

namespace
{

// The way out a test chose; -1 while none was.
std::atomic<int> sTestSink{-1};
std::atomic<bool (*)(float*)> sGainSource{nullptr};

} // namespace

void AudioOutput::SetGainSource(bool (*gains)(float gains[2]))
{
	sGainSource.store(gains);
}

void AudioOutput::SetSinkForTesting(AudioSink sink)
{
	sTestSink = int(sink);
}

AudioSink AudioOutput::SinkFromEnvironment()
{
	const char* sink = getenv("QUIBO_AUDIO_SINK");
	if (sink == nullptr)
		return AudioSink::kAutomatic;
	if (strcmp(sink, "pulse") == 0)
		return AudioSink::kPulse;
	if (strcmp(sink, "sdl") == 0)
		return AudioSink::kSdl;
	if (strcmp(sink, "null") == 0)
		return AudioSink::kNull;
	if (strcmp(sink, "null-fast") == 0)
		return AudioSink::kNullFast;
	return AudioSink::kAutomatic;
}

AudioOutput& AudioOutput::Default()
{
	// Never destroyed: the stream's thread may run until the process ends.
	static AudioOutput* output = [] {
		// Read once, at the first call: a test's choice set later changes nothing. kAutomatic is
		// 0, so -1 can stand for no choice.
		int chosen = sTestSink.load();
		return new AudioOutput(chosen >= 0 ? AudioSink(chosen) : SinkFromEnvironment());
	}();
	return *output;
}

AudioOutput::AudioOutput(AudioSink sink)
{
	if (sink == AudioSink::kNull || sink == AudioSink::kNullFast) {
		std::thread(&AudioOutput::RunNullSink, this, sink == AudioSink::kNull, std::string(),
		            nullptr, nullptr)
		        .detach();
		return;
	}
	std::string why;
	// kAutomatic and kPulse both try the server; kPulse then skips SDL and falls to the null sink,
	// which prints the reasons gathered in why.
	if (sink != AudioSink::kSdl && OpenPulse(&why))
		return;
	if (sink != AudioSink::kPulse) {
		if (!why.empty())
			why += "; ";
		fDriver = open_sdl_driver(*this, kPeriodFrames, &fFrameRate, &fPeriodFrames, &why);
		if (fDriver)
			return;
	}
	std::thread(&AudioOutput::RunNullSink, this, true, why, nullptr, nullptr).detach();
}

bool AudioOutput::OpenPulse(std::string* why)
{
	std::string error;
	float rate = 0;
	fDriver = open_pulse_driver(*this, kPeriodFrames, &rate, &error);
	if (!fDriver) {
		*why += "no sound server: " + error;
		return false;
	}
	fFrameRate = rate;
	fPeriodFrames = kPeriodFrames;
	fSinkName = "pulse";
	return true;
}

void AudioOutput::InputStarted()
{
	// Only the step from 0 to 1 wakes anyone: the notify frees a null sink waiting on the count,
	// and the driver is told to look again.
	if (fRunning.fetch_add(1) == 0) {
		fRunning.notify_all();
		if (fDriver)
			fDriver->RunningChanged();
	}
}

void AudioOutput::InputStopped()
{
	if (fRunning.fetch_sub(1) == 1 && fDriver)
		fDriver->RunningChanged();
}

void AudioOutput::StreamThreadEnded()
{
	fStreamThread.store(0);
}

bool AudioOutput::IsStreamThread() const
{
	return fStreamThread.load() == this_thread_key();
}

status_t AudioOutput::Attach(AudioInput* input)
{
	// The compare-exchange keeps two threads from claiming one slot. It overwrites empty when it
	// fails, so empty is set anew for each slot.
	for (auto& slot : fInputs) {
		AudioInput* empty = nullptr;
		if (slot.compare_exchange_strong(empty, input))
			return B_OK;
	}
	return B_NO_MORE_PORTS;
}

void AudioOutput::Detach(AudioInput* input)
{
	for (auto& slot : fInputs) {
		AudioInput* expected = input;
		slot.compare_exchange_strong(expected, nullptr);
	}
	WaitForPeriodEnd();
}

void AudioOutput::SetTap(const AudioTap* tap)
{
	fTap.store(tap);
	WaitForPeriodEnd();
}

// A period that began before an input or tap left may still hold it.
void AudioOutput::WaitForPeriodEnd()
{
	// Called from within a period, the stream's own thread would wait here for ever on a count
	// only it can advance.
	if (IsStreamThread())
		return;
	// An even count means no period is under way, and a later one finds the pointer already
	// changed. From 7, any change ends the wait, even one to 9.
	uint64 count = fMixCount.load();
	while ((count & 1) != 0 && fMixCount.load() == count)
		std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void AudioOutput::SetStreamName(const std::string& name)
{
	delete fStreamName.exchange(new std::string(name));
	if (fDriver)
		fDriver->NameChanged();
}

std::unique_ptr<std::string> AudioOutput::TakeStreamName()
{
	return std::unique_ptr<std::string>(fStreamName.exchange(nullptr));
}

void AudioOutput::RequestRewrite(bool exact)
{
	// Stored before fRewrite, so that a thread which sees the request sees this too.
	if (exact)
		fRewriteExact.store(true);
	fRewrite.store(true);
	if (fDriver)
		fDriver->RewriteRequested();
}

void AudioOutput::SetJoinPoint(int64 position)
{
	fJoinPoint.store(position);
}

bool AudioOutput::TakeRewrite(int64* join, bool* exact)
{
	// Requests made before this one is taken merge into one, exact if any of them was.
	if (!fRewrite.exchange(false))
		return false;
	*join = fJoinPoint.exchange(-1);
	*exact = fRewriteExact.exchange(false);
	return true;
}

void AudioOutput::Rewound(int64 position)
{
	for (auto& slot : fInputs) {
		if (AudioInput* input = slot.load())
			input->Rewound(position);
	}
}

bool AudioOutput::Mix(float* frames, int32 count, bigtime_t time)
{
	bool playing = false;
	if (fStreamThread.load(std::memory_order_relaxed) == 0) {
		// The platform keeps a record per thread, made at its first use:
		// make it now, not in a buffer function's first lock. Named here,
		// whichever driver's thread it is, not after whoever started it.
		find_thread(nullptr);
		pthread_setname_np(pthread_self(), "sound stream");
		fStreamThread.store(this_thread_key());
	}
	fMixCount.fetch_add(1);
	std::fill(frames, frames + size_t(count) * 2, 0.f);
	for (auto& slot : fInputs) {
		// MixInto stands left of the or, so that an input already playing does not keep the next
		// from being mixed.
		if (AudioInput* input = slot.load())
			playing = input->MixInto(frames, count, fMixPosition) || playing;
	}

	float gains[2];
	bool (*source)(float*) = sGainSource.load(std::memory_order_relaxed);
	bool scaled = source != nullptr && source(gains);
	for (int32 i = 0; i < count; i++) {
		float left = frames[2 * i], right = frames[2 * i + 1];
		if (scaled) {
			left *= gains[0];
			right *= gains[1];
		}
		// A sum or a gain can leave -1..1: 0.8 + 0.7 gives 1.5, kept as 1. The pulse driver's
		// 16-bit conversion counts on this range.
		frames[2 * i] = clamp_sample(left);
		frames[2 * i + 1] = clamp_sample(right);
	}
	if (const AudioTap* tap = fTap.load())
		tap->function(tap->cookie, frames, count, time);
	fMixPosition += count;
	fMixedEnd.store(fMixPosition, std::memory_order_relaxed);
	fMixCount.fetch_add(1);
	return playing;
}

void AudioOutput::SetHeardPoint(int64 position, bigtime_t at)
{
	fHeardSequence.fetch_add(1);
	fHeardPosition.store(position);
	fHeardAt.store(at);
	fHeardSequence.fetch_add(1);
}

bigtime_t AudioOutput::LatencyOf(int64 position) const
{
	int64 heardPosition;
	bigtime_t at;
	for (;;) {
		uint32 sequence = fHeardSequence.load();
		heardPosition = fHeardPosition.load();
		at = fHeardAt.load();
		if ((sequence & 1) == 0 && fHeardSequence.load() == sequence)
			break;
	}
	// At 48000 frames a second, a point of 48000 taken 0.1 s ago puts the heard frame at 52800;
	// position 57600 is then 4800 ahead, or 100000 microseconds.
	double heard = at == 0 ? double(fMixedEnd.load())
	                       : double(heardPosition) + double(Now() - at) * fFrameRate / 1e6;
	double ahead = double(position) - heard;
	return ahead > 0 ? bigtime_t(ahead * 1e6 / fFrameRate) : 0;
}

} // namespace quibo
