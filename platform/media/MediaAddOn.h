// Platform internal: the media add-on, a shared object (ffmpeg.so) that holds
// the FFmpeg backend: the extractor and the reader of embedded tags. It is
// loaded on first use (the first file opened or probed, the first tag read),
// so a process that never does either maps no FFmpeg library.
//
// Where it is looked for, in order: $QUIBO_MEDIA_ADDON (a path, for tests
// and for running another build's add-on), then beside the program as it is
// installed (QUIBO_MEDIA_ADDON_FROM_BIN, relative to the program's folder)
// and as it is laid out in the build tree (../lib/quibo/media/ffmpeg.so).
// The add-on stays loaded until the process ends. Thread-safe.
#pragma once

#include "kernel/Errors.h"
#include "media/MediaExtractor.h"

#include <string>

namespace quibo
{

// What the add-on exports, by the C name kMediaAddOnSymbol: a function that
// returns its table. The version changes whenever the table or the classes
// of MediaExtractor.h change.
struct MediaAddOnTable {
	uint32 version;
	MediaExtractor openMedia;
	status_t (*readTag)(const std::string& path, const char* key, std::string* value);
};

inline constexpr uint32 kMediaAddOnVersion = 1;
inline constexpr const char* kMediaAddOnSymbol = "quibo_media_addon";
using MediaAddOnEntry = const MediaAddOnTable* (*)();

// The loaded add-on's table, or nullptr with *whyNot (a sentence) when it
// cannot be loaded. Tried once per process.
const MediaAddOnTable* media_addon(std::string* whyNot = nullptr);

// The extractor that MediaFile tries after the ones tests install: the
// add-on's; without it nullptr with *error = B_MEDIA_NO_HANDLER, and the
// first such file is named on stderr with the reason.
std::unique_ptr<MediaSource> open_addon_media(const char* path, status_t* error);

} // namespace quibo
