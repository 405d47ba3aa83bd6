// The FFmpeg backend of the media add-on (ffmpeg.so): what AddOn.cpp hands
// to the media kit, the sound output's resampler among it. Local files only. Thread-safe.
#pragma once

#include "media/MediaAddOn.h"
#include "media/MediaExtractor.h"

#include <string>

struct SwrContext;
struct AVFormatContext;

namespace quibo
{

std::unique_ptr<MediaSource> open_ffmpeg_media(const char* path, status_t* error);
// The same, with the demuxer reading through bytes (the path is probed).
std::unique_ptr<MediaSource>
open_ffmpeg_media_from(const char* path, std::shared_ptr<ByteSource> bytes, status_t* error);

// An embedded tag, read with libavformat over the local file only and
// through audio demuxers only; see storage/EmbeddedTags.h.
status_t read_ffmpeg_tag(const std::string& path, const char* key, std::string* value);
// The embedded picture (an attached picture stream), read the same way.
status_t read_ffmpeg_picture(const std::string& path, std::string* bytes, std::string* type);

// The tags and the chosen picture of a file FFmpeg has opened: what the
// opening read, so no reads. One thread at a time with the context's user.
void ffmpeg_context_tags(const AVFormatContext* context, MediaTags* tags);
status_t ffmpeg_context_picture(const AVFormatContext* context, MediaPicture* picture);
// One tag of an open file by its key, the file's or its audio stream's.
bool ffmpeg_context_tag(const AVFormatContext* context, const char* key, std::string* value);

// The sound output's resampler (FFmpegResampler.cpp).
MediaResampler* make_ffmpeg_resampler(int32 inRate, int32 outRate, uint32 channels);
int32 ffmpeg_resample(MediaResampler* resampler, float* out, int32 outCapacity, const float* in,
                      int32 inFrames);
void delete_ffmpeg_resampler(MediaResampler* resampler);
// Sets a context allocated for inChannels to outChannels (not initialised
// yet) to the sound output's filter and channel mix: the windowed sinc
// of FFmpegResampler.cpp, more than two channels summed so they cannot clip, and mono given
// to both sides at its own level. A track that delivers the output's
// format itself converts with what the output's resampler would do.
void set_output_conversion(SwrContext* context, int inChannels, int outChannels);

// The decode-ahead's time-stretcher (FFmpegTimeStretch.cpp).
MediaTimeStretch* make_ffmpeg_time_stretch(double rate, int32 frameRate, uint32 channels,
                                           uint32 format);
status_t ffmpeg_time_stretch_push(MediaTimeStretch* stretch, const void* in, int32 frames);
int32 ffmpeg_time_stretch_pull(MediaTimeStretch* stretch, void* out, int32 capacity);
void delete_ffmpeg_time_stretch(MediaTimeStretch* stretch);

} // namespace quibo
