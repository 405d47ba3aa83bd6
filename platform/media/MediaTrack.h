// BMediaTrack: one stream of a BMediaFile, which owns it. Decodes on the
// calling thread; one thread at a time (the player's lock serialises the
// looper and the sound output's thread).
#pragma once

#include "media/MediaDefs.h"

#include <memory>

namespace quibo
{
class TrackSource;
}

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
	// the end of the data.
	status_t ReadFrames(void* buffer, int64* frames, media_header* header = nullptr);
	// *time gets the time reached.
	status_t SeekToTime(bigtime_t* time, int32 flags = 0);
	// The time of the next frame, and the length, in microseconds.
	bigtime_t CurrentTime() const;
	bigtime_t Duration() const;

	BMediaTrack(const BMediaTrack&) = delete;
	BMediaTrack& operator=(const BMediaTrack&) = delete;

private:
	friend class BMediaFile;
	explicit BMediaTrack(std::unique_ptr<quibo::TrackSource> source);
	~BMediaTrack();

	std::unique_ptr<quibo::TrackSource> fSource;
};
