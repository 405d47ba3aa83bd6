// What FFmpeg may take while it opens a file for the media add-on: bounds
// on one allocation and on what the demuxer reads and keeps before the
// first packet, so that a few bytes claiming gigabytes are refused by the
// reader that meets them instead of being mapped. Thread-safe.
#pragma once

#include <cstddef>

struct AVDictionary;

namespace quibo
{

// The largest block FFmpeg may allocate in one piece, process-wide (the
// add-on is FFmpeg's only user in the player): above any real tag, picture
// or frame of an audio file.
constexpr size_t kFFmpegLargestAllocation = size_t(64) << 20;

// Sets that bound (once) and adds the demuxer's limits to the options of
// avformat_open_input.
void bound_ffmpeg_demuxer(AVDictionary** options);

} // namespace quibo
