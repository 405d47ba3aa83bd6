#include "media/output/AudioInput.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quibo
{

AudioInput::AudioInput(const media_raw_audio_format& format, AudioBufferFunc function, void* cookie,
                       float outputRate, AudioResamplerSource resamplers)
    : fCookie(cookie), fFormat(format), fFunction(function)
{
	int32 outRate = int32(std::lround(double(outputRate)));
	// Three quarters of a second: more than a driver queues ahead.
	fHistoryFrames = outRate * 3 / 4 + 4096;
	fHistory.reset(new float[size_t(fHistoryFrames) * 2]);
	if (AudioConverter::IsOutputFormat(format, outputRate)) {
		fReady.reset(new float[format.buffer_size / sizeof(float) + 2]);
		return;
	}
	fConverter = std::make_unique<AudioConverter>(format, outputRate, resamplers);
	fInitStatus = fConverter->InitCheck();
	fRatio = fConverter->Ratio();
	fBuffer.reset(new uint8[format.buffer_size]);
	memset(fBuffer.get(), 0, format.buffer_size);
	fReady.reset(new float[size_t(fConverter->OutputCapacity()) * 2]);
}

AudioInput::~AudioInput() = default;

// Drops what was converted and not mixed yet, and the converter's history.
void AudioInput::Reset()
{
	if (fConverter)
		fConverter->Reset();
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

// What a pause gave back, mixed first; the frames done.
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

// One buffer from the buffer function, as float stereo at the stream's rate:
// straight into what is mixed when it is in the stream's format.
void AudioInput::Pull()
{
	void* cookie = fCookie.load(std::memory_order_relaxed);
	if (!fConverter) {
		fFunction(cookie, fReady.get(), fFormat.buffer_size, fFormat);
		fFrameCount = int32(fFormat.buffer_size / (2 * sizeof(float)));
	} else {
		fFunction(cookie, fBuffer.get(), fFormat.buffer_size, fFormat);
		fFrameCount = fConverter->Convert(fBuffer.get(), fConverter->InputFrames(), fReady.get());
	}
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
			const float* in = fReady.get() + 2 * fPosition;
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
