// The seam between BMediaFile/BMediaTrack and whatever reads the media: an
// extractor opens a file and hands out tracks. FFmpeg's comes from the media
// add-on (MediaAddOn.h), tried last; tests install extra ones (tried first)
// that read synthetic descriptions.
//
// A MediaSource and its tracks are used by one thread at a time (the owner
// of the BMediaFile, or the track's decoding thread while it decodes ahead,
// MediaTrack.h). add_media_extractor() is thread-safe.
#pragma once

#include "media/MediaDefs.h"

#include <memory>
#include <string>

namespace quibo
{

// The bytes of one open file as the kit reads them: synchronously until a
// track decodes ahead, then from what a thread of the kit read ahead
// (ReadAhead.h). One thread at a time.
class ByteSource
{
public:
	virtual ~ByteSource() = default;

	// Copies up to size bytes from offset: the count, 0 at the end of the
	// file, or a negative errno. May wait for the storage.
	virtual int64 ReadAt(int64 offset, void* buffer, int64 size) = 0;
	virtual int64 Size() const = 0;
};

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

// What a media file says of its track, in its tags (ID3, Vorbis comments,
// MP4 atoms, ...): "" or 0 where it says nothing.
struct MediaTags {
	std::string title;
	std::string artist;
	std::string album;
	std::string albumArtist;
	std::string genre;
	int32 trackNumber = 0;
	int32 discNumber = 0;
	bool hasPicture = false;
};

// The picture embedded in a media file (the cover): its encoded bytes as
// stored and its type ("image/jpeg", "image/png", ...).
struct MediaPicture {
	std::string bytes;
	std::string type;
};

class MediaSource
{
public:
	virtual ~MediaSource() = default;

	virtual int32 CountTracks() const = 0;
	// A new track reader for the index, or nullptr.
	virtual std::unique_ptr<TrackSource> MakeTrack(int32 index) = 0;
	// The tags and the picture as the opening read them: no reads of the
	// file. Asked once, right after the open, before a track reads.
	virtual void GetTags(MediaTags* /*tags*/) const {}
	virtual status_t GetPicture(MediaPicture* /*picture*/) const { return B_ENTRY_NOT_FOUND; }
	// One tag by its key (any case: "REPLAYGAIN_TRACK_GAIN"), the file's or
	// its audio stream's, as the opening read it: no read of the file.
	// Before a track decodes ahead.
	virtual bool FindTag(const char* /*key*/, std::string* /*value*/) const { return false; }
};

// Opens path as media. nullptr with *error = B_MEDIA_NO_HANDLER when the
// extractor does not recognise the file (the next one is tried), or with
// another error when it does but the file is broken.
using MediaExtractor = std::unique_ptr<MediaSource> (*)(const char* path, status_t* error);
// The same for an extractor that reads the file through the kit's bytes;
// the path names it for probes and messages. The source keeps bytes.
using ByteMediaExtractor = std::unique_ptr<MediaSource> (*)(const char* path,
                                                            std::shared_ptr<ByteSource> bytes,
                                                            status_t* error);

void add_media_extractor(MediaExtractor extractor);

} // namespace quibo
