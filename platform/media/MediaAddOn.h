// Platform internal: the media add-on, a shared object (ffmpeg.so) that holds
// the FFmpeg backend: the extractor, the reader of embedded tags and
// pictures, and the sound output's resampler. It is loaded on first use (the first file opened
// or probed, the first tag read, the first sound input whose rate or
// channels differ from the stream's), so a process that does none of these
// maps no FFmpeg library.
//
// Where it is looked for, in order: $QUIBO_MEDIA_ADDON (a path, for tests
// and for running another build's add-on), then beside the program as it is
// installed (QUIBO_MEDIA_ADDON_FROM_BIN, relative to the program's folder)
// and as it is laid out in the build tree (../lib/quibo/media/ffmpeg.so).
// The add-on stays loaded until the process ends. Thread-safe.
#pragma once

#include "kernel/Errors.h"
#include "media/MediaExtractor.h"
#include "media/output/AudioConverter.h"

#include <string>

namespace quibo
{

// A resampler of the add-on: interleaved float frames of some channels at
// one rate to float stereo at another (more than two channels mixed down,
// scaled so that the sum cannot clip). Opaque to the kit.
struct MediaResampler;
// A time-stretcher of the add-on: interleaved frames of the track's own
// sample format played faster or slower with their pitch kept. Opaque to
// the kit; TimeStretch.h wraps it.
struct MediaTimeStretch;

// What the add-on exports, by the C name kMediaAddOnSymbol: a function that
// returns its table. The version changes whenever the table or the classes
// of MediaExtractor.h change.
struct MediaAddOnTable {
	uint32 version;
	MediaExtractor openMedia;
	// The same, reading the file through the kit's byte source.
	ByteMediaExtractor openMediaFrom;
	status_t (*readTag)(const std::string& path, const char* key, std::string* value);
	// nullptr when it cannot be set up. Any thread.
	MediaResampler* (*makeResampler)(int32 inRate, int32 outRate, uint32 channels);
	// Converts inFrames frames of in into at most outCapacity frames of
	// out; the frames given, or a negative error. Allocates nothing once
	// the resampler has been run on a buffer of this size: safe on the
	// stream's thread. One thread at a time per resampler.
	int32 (*resample)(MediaResampler* resampler, float* out, int32 outCapacity, const float* in,
	                  int32 inFrames);
	void (*deleteResampler)(MediaResampler* resampler);
	// The embedded picture of storage/EmbeddedTags.h. Any thread.
	status_t (*readPicture)(const std::string& path, std::string* bytes, std::string* type);
	// A stretcher at rate (0.5 to 2: output time is input time / rate) for
	// frames of a media_raw_audio_format sample format; nullptr when it
	// cannot be set up. Push takes frames, or the end with in nullptr;
	// Pull gives at most capacity frames of what is ready: 0 while it wants
	// more, B_LAST_BUFFER_ERROR once all was given after the end. They
	// allocate: the decoding thread's, not the sound thread's.
	MediaTimeStretch* (*makeTimeStretch)(double rate, int32 frameRate, uint32 channels,
	                                     uint32 format);
	status_t (*pushTimeStretch)(MediaTimeStretch* stretch, const void* in, int32 frames);
	int32 (*pullTimeStretch)(MediaTimeStretch* stretch, void* out, int32 capacity);
	void (*deleteTimeStretch)(MediaTimeStretch* stretch);
};

inline constexpr uint32 kMediaAddOnVersion = 5;
inline constexpr const char* kMediaAddOnSymbol = "quibo_media_addon";
using MediaAddOnEntry = const MediaAddOnTable* (*)();

// The loaded add-on's table, or nullptr with *whyNot (a sentence) when it
// cannot be loaded. Tried once per process.
const MediaAddOnTable* media_addon(std::string* whyNot = nullptr);

// The loaded add-on's table, or nullptr: then the first such failure is
// named on stderr as "cannot WHAT: ..." with the reason.
const MediaAddOnTable* media_addon_for(const char* what);

// The add-on's resampler as the sound output's converters run it, or
// nullptr as media_addon_for says (an AudioResamplerSource).
const AudioResampler* media_addon_resampler(const char* what);

// The extractor that MediaFile tries after the ones tests install: the
// add-on's, reading the file through bytes the kit reads (and later reads
// ahead); without it nullptr with *error = B_MEDIA_NO_HANDLER, and the
// first such file is named on stderr with the reason.
std::unique_ptr<MediaSource>
open_addon_media_from(const char* path, std::shared_ptr<ByteSource> bytes, status_t* error);

} // namespace quibo
