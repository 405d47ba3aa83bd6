// BMediaTrack: one stream of a BMediaFile, which owns it. Decodes on the
// calling thread, one thread at a time, until StartDecodingAhead; from then
// on a thread of its own decodes ahead of ReadFrames (and reads the file
// ahead of the decoder), and ReadFrames, on the sound output's thread, only
// copies what was decoded: it allocates nothing, takes no lock and never
// waits (DecodeAhead.h).
#pragma once

#include "media/MediaDefs.h"

#include <memory>

namespace quibo
{
class DecodeAhead;
class ReadAhead;
class TrackSource;
} // namespace quibo

class BMediaTrack
{
public:
	status_t EncodedFormat(media_format* format) const;
	// Takes the wanted format and writes back the one that will be delivered:
	// interleaved, in the decoder's own sample format when it is 8-bit
	// unsigned, 16 or 32-bit integer or float, else float.
	status_t DecodedFormat(media_format* format);
	// Decodes at most one buffer (the decoded format's buffer_size) and
	// reports the frames in *frames. An error, or a negative count, marks
	// the end of the data. Decoding ahead, it gives what is decoded: fewer
	// frames, or none while the decoder is behind (an underrun, not an
	// end), and B_LAST_BUFFER_ERROR only once the decoder reached the end.
	status_t ReadFrames(void* buffer, int64* frames, media_header* header = nullptr);
	// *time gets the time reached. Decoding ahead: while ReadFrames does not
	// run; drops what was decoded ahead, and may wait for the storage.
	status_t SeekToTime(bigtime_t* time, int32 flags = 0);
	// The time of the next frame ReadFrames gives, and the length, in
	// microseconds. Decoding ahead, any thread may ask.
	bigtime_t CurrentTime() const;
	bigtime_t Duration() const;

	// Decodes the first half second on the calling thread (which may wait
	// for the storage), then decodes ahead on a thread of its own. Given
	// into (the sound output's format, BSoundPlayer::OutputFormat), what it
	// decodes is converted into it on that thread, and ReadFrames and
	// DecodedFormat give that; else the decoded format as it was set. It
	// plays at rate (0.5 to 2: faster or slower with the pitch kept,
	// TimeStretch.h). Once.
	status_t StartDecodingAhead(const media_raw_audio_format* into = nullptr, double rate = 1.0);
	// Decoding ahead, while ReadFrames does not run: plays on at rate from
	// *time (which gets the place reached), dropping what was decoded
	// ahead, as a seek does. The times of CurrentTime stay the track's.
	status_t SetPlaybackRate(double rate, bigtime_t* time);
	double PlaybackRate() const;
	// The threads that decode and read ahead stop as soon as they can,
	// without a wait: a track handed to be destroyed elsewhere.
	void StopDecodingAhead();

	BMediaTrack(const BMediaTrack&) = delete;
	BMediaTrack& operator=(const BMediaTrack&) = delete;

private:
	friend class BMediaFile;
	BMediaTrack(std::unique_ptr<quibo::TrackSource> source,
	            std::shared_ptr<quibo::ReadAhead> bytes);
	~BMediaTrack();

	std::unique_ptr<quibo::TrackSource> fSource;
	std::shared_ptr<quibo::ReadAhead> fBytes;
	// Goes before the source it decodes.
	std::unique_ptr<quibo::DecodeAhead> fDecodeAhead;
};
