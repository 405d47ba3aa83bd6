// The seam between BMediaFile/BMediaTrack and whatever reads the media: an
// extractor opens a file and hands out tracks. FFmpeg's comes from the media
// add-on (MediaAddOn.h), tried last; tests install extra ones (tried first)
// that read synthetic descriptions.
//
// A MediaSource and its tracks are used by one thread at a time (the owner
// of the BMediaFile, or the sound output's thread while it fills a buffer
// under the player's lock). add_media_extractor() is thread-safe.
#pragma once

#include "media/MediaDefs.h"

#include <memory>

namespace quibo
{

class TrackSource
{
public:
	virtual ~TrackSource() = default;

	virtual status_t EncodedFormat(media_format* format) const = 0;
	// Takes the wanted format, writes back the one ReadFrames() will deliver.
	virtual status_t DecodedFormat(media_format* format) = 0;
	// At most one buffer (the decoded buffer size) into buffer. B_OK with
	// *frames >= 0, or an error (B_LAST_BUFFER_ERROR at the end).
	virtual status_t ReadFrames(void* buffer, int64* frames, media_header* header) = 0;
	virtual status_t SeekToTime(bigtime_t* time, int32 flags) = 0;
	virtual bigtime_t CurrentTime() const = 0;
	virtual bigtime_t Duration() const = 0;
};

class MediaSource
{
public:
	virtual ~MediaSource() = default;

	virtual int32 CountTracks() const = 0;
	// A new track reader for the index, or nullptr.
	virtual std::unique_ptr<TrackSource> MakeTrack(int32 index) = 0;
};

// Opens path as media. nullptr with *error = B_MEDIA_NO_HANDLER when the
// extractor does not recognise the file (the next one is tried), or with
// another error when it does but the file is broken.
using MediaExtractor = std::unique_ptr<MediaSource> (*)(const char* path, status_t* error);

void add_media_extractor(MediaExtractor extractor);

} // namespace quibo
