// AudioInput: one input of the sound output, which reads the raw buffers of
// one BSoundPlayer and mixes them into the stream. A buffer in the stream's
// own format (float stereo at its rate: what a decoder that decodes ahead
// into it gives) is mixed as it is; any other goes through an
// AudioConverter made with the input. It keeps what it mixed last, so that
// a pause gives back what was queued and not heard.
//
// Set up, every buffer with it, before it is attached; the stream's thread
// only reads and advances it, and allocates nothing. The flags are set by
// the sound player's thread.
#pragma once

#include "media/MediaDefs.h"
#include "media/output/AudioConverter.h"

#include <atomic>
#include <memory>

namespace quibo
{

// What the input pulls: fills buffer (size bytes) in format.
using AudioBufferFunc = void (*)(void* cookie, void* buffer, size_t size,
                                 const media_raw_audio_format& format);

class AudioInput
{
public:
	// resamplers: for a format at another rate (AudioConverter).
	AudioInput(const media_raw_audio_format& format, AudioBufferFunc function, void* cookie,
	           float outputRate, AudioResamplerSource resamplers);
	~AudioInput();

	// B_OK, or why the converter could not be set up (AudioConverter).
	status_t InitCheck() const { return fInitStatus; }

	// Stream's thread. False when the input is stopped. position is the
	// stream position of frames[0].
	bool MixInto(float* frames, int32 count, int64 position);
	// The stream's thread, from a driver that rewrote the stream from this
	// position: an input stopped keeping its data (paused) plays again,
	// when it starts, what it had mixed from there on and nobody heard.
	void Rewound(int64 position);
	// The stream position at which the frame the buffer function gave
	// after endFrame frames (counted from the input's start) was mixed; -1
	// when the input has not been mixed since it started.
	int64 PositionOfFrame(int64 endFrame) const;
	// The stream position right after what the buffer function gave last
	// (mixed or still to mix); -1 before the first since the start. Any
	// thread.
	int64 PulledEnd() const { return fPulledEnd.load(); }

	std::atomic<bool> fActive{false};
	std::atomic<bool> fInCall{false};
	std::atomic<bool> fHasData{true};
	std::atomic<bool> fFlush{false};
	// Stopped keeping its data: a pause.
	std::atomic<bool> fKeep{false};
	std::atomic<void*> fCookie;
	// What the input's samples are multiplied by in the mix (its player's
	// volume: the file's loudness gain); 1 leaves them as they are.
	std::atomic<float> fGain{1.0f};

private:
	void Pull();
	void Reset();
	void AddGained(float* to, const float* from, int32 samples) const;
	void Remember(const float* frames, int32 count, int64 end);
	int32 Replay(float* frames, int32 count);

	media_raw_audio_format fFormat;
	AudioBufferFunc fFunction;
	status_t fInitStatus = B_OK;
	// Null when the buffers are in the stream's format: then the buffer
	// function fills fReady itself.
	std::unique_ptr<AudioConverter> fConverter;
	std::unique_ptr<uint8[]> fBuffer;
	// What MixInto reads, as float stereo at the stream's rate.
	std::unique_ptr<float[]> fReady;
	int32 fFrameCount = 0;
	int32 fPosition = 0;
	double fRatio = 1; // output frames per input frame

	// What this input mixed last, float stereo, so that a pause can give
	// back what was queued and not heard.
	std::unique_ptr<float[]> fHistory;
	int32 fHistoryFrames = 0;
	int32 fHistoryEnd = 0; // the index after the last frame kept
	int32 fHistoryFilled = 0;
	int64 fLastMixEnd = -1; // the stream position after it
	int32 fReplayLeft = 0;
	int32 fReplayAt = 0;
	// Where the input's first frame went, since its start.
	std::atomic<int64> fStartPosition{-1};
	std::atomic<int64> fPulledEnd{-1};
};

} // namespace quibo
