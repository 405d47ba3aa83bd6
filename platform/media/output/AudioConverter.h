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

struct MediaAddOnTable;
struct MediaResampler;

class AudioConverter
{
public:
	// from's buffer_size bounds the frames of one Convert.
	AudioConverter(const media_raw_audio_format& from, float outputRate);
	~AudioConverter();

	// Whether audio of this format is mixed as it is: float stereo in the
	// host's byte order at the output's rate.
	static bool IsOutputFormat(const media_raw_audio_format& format, float outputRate);
	// The output's format for buffers of bufferFrames frames.
	static media_raw_audio_format OutputFormat(float outputRate, int32 bufferFrames);

	// B_OK, B_MEDIA_NO_HANDLER when it must resample and the media add-on
	// is missing (named on stderr), or B_NO_MEMORY when the resampler could
	// not be set up.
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
	// The media add-on's, made and deleted through fAddOn; null when the
	// rate and channels need none.
	const MediaAddOnTable* fAddOn = nullptr;
	MediaResampler* fResampler = nullptr;
	std::unique_ptr<float[]> fDiscard;
};

} // namespace quibo
