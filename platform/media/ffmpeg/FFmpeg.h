// The FFmpeg backend of the media add-on (ffmpeg.so): what AddOn.cpp hands
// to the media kit. Local files only. Thread-safe.
#pragma once

#include "media/MediaExtractor.h"

#include <string>

namespace quibo
{

std::unique_ptr<MediaSource> open_ffmpeg_media(const char* path, status_t* error);

// An embedded tag, read with libavformat over the local file only and
// through audio demuxers only; see storage/EmbeddedTags.h.
status_t read_ffmpeg_tag(const std::string& path, const char* key, std::string* value);

} // namespace quibo
