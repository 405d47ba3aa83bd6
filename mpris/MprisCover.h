// The picture a desktop shows for the current track (MPRIS "mpris:artUrl"):
// the picture embedded in the file, written once into the cover cache and
// named by a hash of its bytes; else a cover, folder or front image (.jpg,
// .jpeg or .png, any case) in the file's folder; else none.
//
// The cache is $XDG_CACHE_HOME/QuiboKeyboardPlayer/covers
// (~/.cache/QuiboKeyboardPlayer/covers), at most kMostCachedCovers pictures:
// each use makes a picture the newest, and writing a new one removes the
// oldest beyond the bound. Plain functions that read and write files; any
// thread (the desktop interface's looper calls them, never the
// application's thread).
#pragma once

#include <string>

namespace quibo
{

inline constexpr int kMostCachedCovers = 100;

// The cover cache's folder, "" when neither XDG_CACHE_HOME nor HOME names
// an absolute one.
std::string cover_cache_folder();

// The "file://" URL of the picture for the audio file at path, "" for none.
std::string cover_art_url(const std::string& path);

} // namespace quibo
