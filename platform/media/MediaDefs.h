// Media types, sample formats and the formats that media files, tracks and
// the sound output exchange. Plain value types; any thread.
//
// A default-constructed format is all wildcards (zero), which a track's
// DecodedFormat() fills in with what it will really deliver.
#pragma once

#include "kernel/Errors.h"
#include "kernel/SupportDefs.h"

enum media_type : int32 {
	B_MEDIA_NO_TYPE = -1,
	B_MEDIA_UNKNOWN_TYPE = 0,
	B_MEDIA_RAW_AUDIO = 1,
	B_MEDIA_RAW_VIDEO = 2,
	B_MEDIA_TEXT = 6,
	B_MEDIA_ENCODED_AUDIO = 10,
	B_MEDIA_ENCODED_VIDEO = 11,
};

// media_raw_audio_format::format: the low nibble is the sample size in bytes,
// 0x10 marks unsigned, 0x20 floating point.
enum : uint32 {
	B_AUDIO_CHAR = 0x1,
	B_AUDIO_SHORT = 0x2,
	B_AUDIO_INT = 0x4,
	B_AUDIO_UCHAR = 0x11,
	B_AUDIO_FLOAT = 0x24,
	B_AUDIO_SIZE_MASK = 0xf,
};

enum : uint32 {
	B_MEDIA_BIG_ENDIAN = 1,
	B_MEDIA_LITTLE_ENDIAN = 2,
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	B_MEDIA_HOST_ENDIAN = B_MEDIA_BIG_ENDIAN,
#else
	B_MEDIA_HOST_ENDIAN = B_MEDIA_LITTLE_ENDIAN,
#endif
};

// ReadFrames() at the end of the data.
// Sent to the watchers of BMediaRoster::StartWatching: the device the sound
// output played on went away, or its active port became unavailable
// (headphones pulled out), while an input played; the output is held silent
// until the inputs stop. Its string field "device" names the device.
// Watching it reaches no mixer or server.
enum : uint32 {
	B_MEDIA_OUTPUT_GONE = 0x4f555447, // 'OUTG'
};

enum : status_t {
	B_LAST_BUFFER_ERROR = B_MEDIA_ERROR_BASE + 0x10a,
	B_MEDIA_NO_HANDLER = B_MEDIA_ERROR_BASE + 0x10b,
};

// SeekToTime() flags.
enum : int32 {
	B_MEDIA_SEEK_CLOSEST_BACKWARD = 0x2,
	B_MEDIA_SEEK_CLOSEST_FORWARD = 0x4,
};

struct media_raw_audio_format {
	float frame_rate = 0;
	uint32 channel_count = 0;
	uint32 format = 0;
	uint32 byte_order = 0;
	size_t buffer_size = 0;

	static const media_raw_audio_format wildcard;
};

struct media_encoded_audio_format {
	// What the decoder will deliver, as far as the container tells.
	media_raw_audio_format output;
	// The codec, as a four-character code or the decoder library's id.
	uint32 encoding = 0;
	int32 bit_rate = 0;
	size_t frame_size = 0;
};

struct media_format {
	media_type type = B_MEDIA_UNKNOWN_TYPE;
	// Only the member that matches type is meaningful. For encoded audio
	// raw_audio repeats what encoded_audio.output says.
	struct {
		media_raw_audio_format raw_audio;
		media_encoded_audio_format encoded_audio;
	} u;

	bool IsAudio() const { return type == B_MEDIA_RAW_AUDIO || type == B_MEDIA_ENCODED_AUDIO; }
};

// What ReadFrames() can tell about the frames it delivered.
struct media_header {
	media_type type = B_MEDIA_UNKNOWN_TYPE;
	size_t size_used = 0;
	bigtime_t start_time = 0;
};

// The bytes one sample of the given format takes (0 for an unknown format).
inline size_t media_sample_size(uint32 format)
{
	return format & B_AUDIO_SIZE_MASK;
}

// Starts the media services when they are not running: here, opens the
// process-wide sound output stream and loads the media add-on that decodes
// (once each; later calls return at once). Thread-safe: a program that
// will play may call it on a thread of its own at its start, so that its
// first sound does not wait for either.
status_t launch_media_server(uint32 flags = 0);
