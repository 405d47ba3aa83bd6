// Platform internal: the title, artist or album written inside an audio file
// (ID3v2 and ID3v1, Vorbis comments, MP4 tags, ...), read with libavformat
// over the local file only and through audio demuxers only. Thread-safe.
#pragma once

#include "kernel/Errors.h"

#include <string>

namespace quibo
{

// key is "title", "artist" or "album". B_ENTRY_NOT_FOUND when the file has no such
// tag or is no audio file.
status_t read_embedded_tag(const std::string& path, const char* key, std::string* value);

} // namespace quibo
