// Platform internal: the title, artist or album written inside an audio file
// (ID3v2 and ID3v1, Vorbis comments, MP4 tags, ...), which attributes fall
// back on, and the picture embedded beside them. The storage kit reads no media itself: a reader is
// registered by the kit that can (the media kit registers the one of its FFmpeg add-on). Without
// one, no file has embedded tags. Thread-safe.
#pragma once

#include "kernel/Errors.h"

#include <string>

namespace quibo
{

// key is "title", "artist" or "album". B_ENTRY_NOT_FOUND when the file has no
// such tag or is no audio file. Must be callable from any thread.
using EmbeddedTagReader = status_t (*)(const std::string& path, const char* key,
                                       std::string* value);

// Replaces the reader (nullptr: none). Safe at static initialization.
void set_embedded_tag_reader(EmbeddedTagReader reader);

// Through the registered reader; B_ENTRY_NOT_FOUND without one.
status_t read_embedded_tag(const std::string& path, const char* key, std::string* value);

// The picture embedded in an audio file (the cover: ID3 APIC, FLAC
// PICTURE, MP4 covr, Vorbis METADATA_BLOCK_PICTURE): its encoded bytes as
// stored and its type ("image/jpeg", "image/png", ...). B_ENTRY_NOT_FOUND
// when it has none or is no audio file. Must be callable from any thread.
using EmbeddedPictureReader = status_t (*)(const std::string& path, std::string* bytes,
                                           std::string* type);

// Replaces the picture reader (nullptr: none). Safe at static initialization.
void set_embedded_picture_reader(EmbeddedPictureReader reader);

// Through the registered reader; B_ENTRY_NOT_FOUND without one.
status_t read_embedded_picture(const std::string& path, std::string* bytes, std::string* type);

} // namespace quibo
