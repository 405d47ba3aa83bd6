// BMediaFile: a media file opened for reading, with its tracks.
//
// Owned by whoever creates it; used by one thread at a time. The file is
// named by an entry_ref whose directory path is checked against its
// (device, inode) before it is opened, and opened once: everything it says
// of itself (its tracks, its tags, its picture) comes through that one
// descriptor. Tracks handed out by TrackAt belong to the file: give them
// back with ReleaseTrack, or they go with the file. Tags and Picture are
// read when the file is opened and never change: any thread may ask them.
#pragma once

#include "media/MediaDefs.h"
#include "media/MediaExtractor.h"
#include "storage/EntryRef.h"

#include <memory>
#include <string>
#include <vector>

class BMediaTrack;

namespace quibo
{
class ReadAhead;
} // namespace quibo

class BMediaFile
{
public:
	explicit BMediaFile(const entry_ref* ref);
	~BMediaFile();

	status_t InitCheck() const { return fInitStatus; }
	int32 CountTracks() const;
	BMediaTrack* TrackAt(int32 index);
	status_t ReleaseTrack(BMediaTrack* track);
	// A tag of the open file by its key, as the opening read it (no read of
	// the file): B_OK with the value, B_NAME_NOT_FOUND. Before a track
	// decodes ahead.
	status_t FindTag(const char* key, std::string* value) const;

	// What the file says of its track: its embedded tags, where the
	// attributes "Audio:Title", "Audio:Artist" and "Audio:Album" stored
	// with the file (as BNode::ReadAttr reads them) come first.
	const quibo::MediaTags& Tags() const { return fTags; }
	// The embedded picture, nullptr for none.
	std::shared_ptr<const quibo::MediaPicture> Picture() const { return fPicture; }

	BMediaFile(const BMediaFile&) = delete;
	BMediaFile& operator=(const BMediaFile&) = delete;

private:
	status_t fInitStatus;
	// The file's bytes, when the media add-on reads it: read ahead while a
	// track decodes ahead. Before the source, which reads through it.
	std::shared_ptr<quibo::ReadAhead> fBytes;
	std::unique_ptr<quibo::MediaSource> fSource;
	std::vector<BMediaTrack*> fTracks;
	quibo::MediaTags fTags;
	std::shared_ptr<const quibo::MediaPicture> fPicture;
};
