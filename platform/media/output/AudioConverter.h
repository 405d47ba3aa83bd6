// AudioConverter: raw audio in any format a sound player may give, to what
// the output mixes: interleaved float stereo at the output's rate. It
// converts the sample format and byte order, doubles mono, and resamples
// through the media add-on's windowed sinc filter (which also mixes more
// than two channels down), in one pass over the data.
//
// Every buffer, and the resampler's own, is set up by the constructor;
// Convert then allocates nothing, takes no lock and does no I/O, so the
// stream's thread may run it. Owned by its user; one thread at a time.
#pragma once

#include "media/MediaDefs.h"

#include <memory>

namespace quibo
{

struct MediaResampler;

// The resampler the converter runs, as the media add-on gives it (the kit
// above hands it in: the output loads no add-on itself). Made and deleted
// by the converter; resample allocates nothing once it ran on a buffer of
// the size it is given.
struct AudioResampler {
	MediaResampler* (*make)(int32 inRate, int32 outRate, uint32 channels);
	int32 (*resample)(MediaResampler* resampler, float* out, int32 outCapacity, const float* in,
	                  int32 inFrames);
	void (*destroy)(MediaResampler* resampler);
};
// The resampler, loading what holds it; nullptr when it cannot, after
// saying on standard error that it cannot do what (a phrase).
using AudioResamplerSource = const AudioResampler* (*)(const char* what);

class AudioConverter
{
public:
	// from's buffer_size bounds the frames of one Convert; resamplers is
	// asked only when the rate or the channels need one.
	AudioConverter(const media_raw_audio_format& from, float outputRate,
	               AudioResamplerSource resamplers);
	~AudioConverter();

	// Whether audio of this format is mixed as it is: float stereo in the
	// host's byte order at the output's rate.
	static bool IsOutputFormat(const media_raw_audio_format& format, float outputRate);
	// The output's format for buffers of bufferFrames frames.
	static media_raw_audio_format OutputFormat(float outputRate, int32 bufferFrames);

	// B_OK, B_MEDIA_NO_HANDLER when it must resample and has no resampler
	// (named on stderr), or B_NO_MEMORY when the resampler could not be set
	// up.
	status_t InitCheck() const { return fInitStatus; }
	// Frames of one input buffer, and the most one Convert of them gives.
	int32 InputFrames() const { return fInputFrames; }
	int32 OutputCapacity() const { return fOutputCapacity; }
	// Output frames per input frame.
	double Ratio() const { return fRatio; }

	// At most InputFrames() frames of data to float stereo in out (room for
	// OutputCapacity() frames): the frames written.
	int32 Convert(const void* data, int32 frames, float* out);
	// Forgets the resampler's history (pushed out with silence), so that
	// nothing of what came before leaks into what comes next.
	void Reset();

	AudioConverter(const AudioConverter&) = delete;
	AudioConverter& operator=(const AudioConverter&) = delete;

private:
	int32 Resample(int32 frames, float* out);

	media_raw_audio_format fFormat;
	status_t fInitStatus = B_OK;
	int32 fInputFrames;
	int32 fOutputCapacity;
	double fRatio = 1;
	// Channels of fFrames: two, or the input's own when the resampler
	// mixes them down.
	uint32 fChannels;
	// The input as float, ahead of the resampler; null without one.
	std::unique_ptr<float[]> fFrames;
	// Made and deleted through fCalls; null when the rate and channels
	// need none.
	const AudioResampler* fCalls = nullptr;
	MediaResampler* fResampler = nullptr;
	std::unique_ptr<float[]> fDiscard;
};

} // namespace quibo
