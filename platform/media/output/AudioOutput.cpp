#include "media/output/AudioOutput.h"

#include "kernel/OS.h"
#include "media/MediaAddOn.h"
#include "media/mixer/SoftwareMixer.h"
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
#include <type_traits>

// The mixer's own library defines this; until it is linked in, the stream
// applies no software gains.
__attribute__((weak)) bool quibo::software_mixer_gains(float*)
{
	return false;
}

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

} // namespace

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
	if (IsStreamThread())
		return;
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
		// make it now, not in a buffer function's first lock.
		find_thread(nullptr);
		fStreamThread.store(this_thread_key());
	}
	fMixCount.fetch_add(1);
	std::fill(frames, frames + size_t(count) * 2, 0.f);
	for (auto& slot : fInputs) {
		if (AudioInput* input = slot.load())
			playing = input->MixInto(frames, count, fMixPosition) || playing;
	}

	float gains[2];
	bool scaled = software_mixer_gains(gains);
	for (int32 i = 0; i < count; i++) {
		float left = frames[2 * i], right = frames[2 * i + 1];
		if (scaled) {
			left *= gains[0];
			right *= gains[1];
		}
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
	double heard = at == 0 ? double(fMixedEnd.load())
	                       : double(heardPosition) + double(Now() - at) * fFrameRate / 1e6;
	double ahead = double(position) - heard;
	return ahead > 0 ? bigtime_t(ahead * 1e6 / fFrameRate) : 0;
}

namespace
{

template <typename Sample, bool kSwap>
float load_sample(const uint8* data)
{
	Sample value;
	memcpy(&value, data, sizeof(value));
	if constexpr (kSwap && sizeof(Sample) == 2) {
		uint16 bits;
		memcpy(&bits, &value, 2);
		bits = __builtin_bswap16(bits);
		memcpy(&value, &bits, 2);
	} else if constexpr (kSwap && sizeof(Sample) == 4) {
		uint32 bits;
		memcpy(&bits, &value, 4);
		bits = __builtin_bswap32(bits);
		memcpy(&value, &bits, 4);
	}
	if constexpr (std::is_same_v<Sample, uint8>)
		return (int(value) - 128) * (1.f / 128);
	else if constexpr (std::is_same_v<Sample, int8>)
		return value * (1.f / 128);
	else if constexpr (std::is_same_v<Sample, int16>)
		return value * (1.f / 32768);
	else if constexpr (std::is_same_v<Sample, int32>)
		return float(value * (1.0 / 2147483648.0));
	else
		return value;
}

// Interleaved samples to float: mono is doubled to stereo, every other
// count of channels is kept as it is (the resampler mixes more than two
// down).
template <typename Sample, bool kSwap>
void to_float(const uint8* data, float* out, int32 count, uint32 channels)
{
	constexpr size_t kSize = sizeof(Sample);
	if (channels == 1) {
		for (int32 i = 0; i < count; i++, data += kSize)
			out[2 * i] = out[2 * i + 1] = load_sample<Sample, kSwap>(data);
		return;
	}
	size_t samples = size_t(count) * channels;
	for (size_t i = 0; i < samples; i++, data += kSize)
		out[i] = load_sample<Sample, kSwap>(data);
}

template <bool kSwap>
void convert_buffer(const uint8* data, float* out, int32 count,
                    const media_raw_audio_format& format)
{
	switch (format.format) {
	case B_AUDIO_UCHAR:
		return to_float<uint8, kSwap>(data, out, count, format.channel_count);
	case B_AUDIO_CHAR:
		return to_float<int8, kSwap>(data, out, count, format.channel_count);
	case B_AUDIO_SHORT:
		return to_float<int16, kSwap>(data, out, count, format.channel_count);
	case B_AUDIO_INT:
		return to_float<int32, kSwap>(data, out, count, format.channel_count);
	case B_AUDIO_FLOAT:
		return to_float<float, kSwap>(data, out, count, format.channel_count);
	}
}

} // namespace

AudioInput::AudioInput(const media_raw_audio_format& format, BufferPlayerFunc function,
                       void* cookie, float outputRate)
    : fCookie(cookie), fFormat(format), fFunction(function),
      fChannels(format.channel_count <= 2 ? 2 : format.channel_count),
      fBufferFrames(int32(format.buffer_size /
                          (media_sample_size(format.format) * format.channel_count))),
      fBuffer(new uint8[format.buffer_size]), fFrames(new float[size_t(fBufferFrames) * fChannels])
{
	memset(fBuffer.get(), 0, format.buffer_size);
	int inRate = int(std::lround(double(format.frame_rate)));
	int outRate = int(std::lround(double(outputRate)));
	fRatio = double(outRate) / inRate;
	// Three quarters of a second: more than a driver queues ahead.
	fHistoryFrames = outRate * 3 / 4 + 4096;
	fHistory.reset(new float[size_t(fHistoryFrames) * 2]);
	fReady = fFrames.get();
	if (inRate == outRate && fChannels == 2)
		return;
	// Loaded here, never on the stream's thread: that one only runs it.
	fAddOn = media_addon_for(("play sound of " + std::to_string(inRate) + " Hz, " +
	                          std::to_string(format.channel_count) + " channels at " +
	                          std::to_string(outRate) + " Hz")
	                                 .c_str());
	if (fAddOn == nullptr) {
		fInitStatus = B_MEDIA_NO_HANDLER;
		return;
	}
	fResampler = fAddOn->makeResampler(inRate, outRate, fChannels);
	if (fResampler == nullptr) {
		fInitStatus = B_NO_MEMORY;
		return;
	}
	// What one buffer can give, with the filter's delay on top.
	fResampledCapacity = int32(int64(fBufferFrames) * outRate / inRate) + 512;
	fResampled.reset(new float[size_t(fResampledCapacity) * 2]);
	fReady = fResampled.get();
	// Run once here, so that the resampler's own buffers are allocated
	// before the stream's thread uses it; what comes out is silence.
	std::fill(fFrames.get(), fFrames.get() + size_t(fBufferFrames) * fChannels, 0.f);
	for (int i = 0; i < 3; i++)
		Resample();
	Reset();
}

AudioInput::~AudioInput()
{
	if (fResampler != nullptr)
		fAddOn->deleteResampler(fResampler);
}

// Drops what was converted and not mixed yet. The resampler's history is
// pushed out with silence, so nothing of the old sound leaks into the new.
void AudioInput::Reset()
{
	if (fResampler != nullptr) {
		std::fill(fFrames.get(), fFrames.get() + size_t(fBufferFrames) * fChannels, 0.f);
		for (int32 pushed = 0; pushed < 1024; pushed += fBufferFrames)
			Resample();
	}
	fFrameCount = 0;
	fPosition = 0;
	fStartPosition.store(-1);
	fPulledEnd.store(-1);
	fHistoryFilled = 0;
	fLastMixEnd = -1;
	fReplayLeft = 0;
}

void AudioInput::Rewound(int64 position)
{
	if (fActive.load() || !fKeep.load() || fLastMixEnd < 0 || position >= fLastMixEnd)
		return;
	int64 unheard = std::min<int64>(fLastMixEnd - position, fHistoryFilled);
	fReplayLeft = int32(unheard);
	fReplayAt = (fHistoryEnd - fReplayLeft + fHistoryFrames) % fHistoryFrames;
	// Given back: the replay is what the input mixed last.
	fHistoryEnd = fReplayAt;
	fHistoryFilled -= fReplayLeft;
	fLastMixEnd = position;
}

void AudioInput::Remember(const float* frames, int32 count, int64 end)
{
	for (int32 i = 0; i < count;) {
		int32 n = std::min(count - i, fHistoryFrames - fHistoryEnd);
		std::copy(frames + 2 * i, frames + 2 * (i + n), fHistory.get() + 2 * fHistoryEnd);
		fHistoryEnd = (fHistoryEnd + n) % fHistoryFrames;
		i += n;
	}
	fHistoryFilled = std::min(fHistoryFilled + count, fHistoryFrames);
	fLastMixEnd = end;
}

// What a pause gave back, mixed first; the frames done.
// The input's gain applies in the float mix, before the stream's own
// conversion; at 1 the samples are added untouched.
void AudioInput::AddGained(float* to, const float* from, int32 samples) const
{
	const float gain = fGain.load(std::memory_order_relaxed);
	if (gain == 1.0f) {
		for (int32 k = 0; k < samples; k++)
			to[k] += from[k];
		return;
	}
	for (int32 k = 0; k < samples; k++)
		to[k] += from[k] * gain;
}

int32 AudioInput::Replay(float* frames, int32 count)
{
	int32 done = 0;
	while (done < count && fReplayLeft > 0) {
		int32 n = std::min({count - done, fReplayLeft, fHistoryFrames - fReplayAt});
		const float* in = fHistory.get() + 2 * fReplayAt;
		AddGained(frames + 2 * done, in, 2 * n);
		// Kept again, at the end: the ring is larger than any replay, so
		// this never writes over what is still to be read.
		Remember(in, n, fLastMixEnd + n);
		fReplayAt = (fReplayAt + n) % fHistoryFrames;
		fReplayLeft -= n;
		done += n;
	}
	return done;
}

int64 AudioInput::PositionOfFrame(int64 endFrame) const
{
	int64 start = fStartPosition.load();
	if (start < 0)
		return -1;
	return start + int64(llround(double(endFrame) * fRatio));
}

void AudioInput::Resample()
{
	int32 result = fAddOn->resample(fResampler, fResampled.get(), fResampledCapacity, fFrames.get(),
	                                fBufferFrames);
	fFrameCount = result > 0 ? result : 0;
	fPosition = 0;
}

// One buffer from the buffer function, as float stereo at the stream's rate.
void AudioInput::Pull()
{
	fFunction(fCookie.load(std::memory_order_relaxed), fBuffer.get(), fFormat.buffer_size, fFormat);
	if (fFormat.byte_order != 0 && fFormat.byte_order != B_MEDIA_HOST_ENDIAN)
		convert_buffer<true>(fBuffer.get(), fFrames.get(), fBufferFrames, fFormat);
	else
		convert_buffer<false>(fBuffer.get(), fFrames.get(), fBufferFrames, fFormat);
	if (fResampler != nullptr) {
		Resample();
		return;
	}
	fFrameCount = fBufferFrames;
	fPosition = 0;
}

bool AudioInput::MixInto(float* frames, int32 count, int64 position)
{
	if (!fActive.load())
		return false;
	fInCall.store(true);
	if (!fActive.load()) {
		fInCall.store(false);
		return false;
	}
	if (fFlush.exchange(false))
		Reset();
	if (fStartPosition.load(std::memory_order_relaxed) < 0)
		fStartPosition.store(position);
	if (fHasData.load(std::memory_order_relaxed)) {
		int32 i = Replay(frames, count);
		// A resampler that gives nothing for a buffer (a very low input
		// rate at its start) is asked again, a bounded number of times.
		int32 empty = 0;
		while (i < count && empty < 8) {
			if (fPosition >= fFrameCount) {
				Pull();
				fPulledEnd.store(position + i + fFrameCount, std::memory_order_relaxed);
				empty = fFrameCount == 0 ? empty + 1 : 0;
				continue;
			}
			int32 n = std::min(count - i, fFrameCount - fPosition);
			const float* in = fReady + 2 * fPosition;
			AddGained(frames + 2 * i, in, 2 * n);
			Remember(in, n, position + i + n);
			fPosition += n;
			i += n;
		}
	}
	fInCall.store(false);
	return true;
}

} // namespace quibo
