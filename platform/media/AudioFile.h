// The media kit's one test of what a file holds for a player: its first raw
// or decodable audio track, and whether a file has one.
//
// Any thread; each call opens the file, so its storage may hold it up:
// none of the threads that answer the user calls it.
#pragma once

#include "media/MediaDefs.h"
#include "storage/EntryRef.h"

class BMediaFile;
class BMediaTrack;

namespace quibo
{

// The first raw or decodable audio track of an open media file, its
// format in *format; the tracks before it are given back. nullptr when the
// file has none. The track belongs to the file.
BMediaTrack* first_audio_track(BMediaFile* file, media_format* format);

// B_OK when ref opens as media with a raw or decodable audio track;
// B_IO_ERROR when its storage fails to read it now, which says nothing of
// what it holds; B_MEDIA_BAD_FORMAT when it holds no audio (or is gone).
status_t test_audio_file(const entry_ref& ref);
inline bool is_audio_file(const entry_ref& ref)
{
	return test_audio_file(ref) == B_OK;
}

// After a failed open of ref: B_IO_ERROR when its first bytes do not read
// now (the storage), else the open's error as it was.
status_t open_error_of(const entry_ref& ref, status_t openError);

} // namespace quibo
