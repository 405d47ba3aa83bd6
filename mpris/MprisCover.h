// The picture a desktop shows for the current track (MPRIS "mpris:artUrl"):
// the picture embedded in the file, written once into the cover cache and
// named by a hash of its bytes; else a cover, folder or front image (.jpg,
// .jpeg or .png, any case) in the file's folder; else none.
//
// The cache is $XDG_CACHE_HOME/QuiboKeyboardPlayer/covers
// (~/.cache/QuiboKeyboardPlayer/covers), at most kMostCachedCovers pictures:
// each use makes a picture the newest, and writing a new one removes the
// oldest beyond the bound.
//
// The embedded picture comes from the player, which holds it from the
// file's opening (PlayerProtocol::kGetPicture): the file is not read again.
// A folder is looked at once while it stays as it was (its modification
// time), and what was found there is kept. Both are done by the
// CoverFinder's own thread ("mpris cover"), never by a thread that answers
// the user: it may wait on the storage and on the player. The free
// functions read and write files; any thread.
#pragma once

#include "app/Messenger.h"
#include "kernel/SupportDefs.h"

#include <memory>
#include <string>

namespace quibo
{

inline constexpr int kMostCachedCovers = 100;

// The cover cache's folder, "" when neither XDG_CACHE_HOME nor HOME names
// an absolute one.
std::string cover_cache_folder();

// The "file://" URL of an embedded picture (its bytes and type) in the
// cache, written there if it is not yet; "" when it cannot be.
std::string cached_cover_url(const std::string& bytes, const std::string& type);

// The path of the cover, folder or front image of a folder, "" for none.
std::string folder_cover_path(const std::string& folder);

class CoverFinder
{
public:
	// What the thread posts to target for each track it was asked of:
	// "track" (int64) the number Find was given, "url" (string) the
	// picture's URL, "" for none.
	static constexpr uint32 kCoverFound = FourCC("mpcv");

	CoverFinder(const BMessenger& player, const BMessenger& target);
	// Tells the thread to end and does not wait: it may be held in a
	// read of a stalled folder. It touches nothing of this object.
	~CoverFinder();

	// Any thread: find the picture of the file at path, the track number
	// track of the interface, attached by the player's load loadTag;
	// embedded says whether the file holds one. Replaces a request that is
	// still waiting.
	void Find(int64 track, const std::string& path, bool embedded, int64 loadTag);

	// For tests: how many times a folder was read so far.
	int32 FolderReads() const;
	// For tests: B_OK once the answer for track (or a later one) was
	// posted, B_TIMED_OUT otherwise.
	status_t WaitAnswered(int64 track, bigtime_t timeout);

	CoverFinder(const CoverFinder&) = delete;
	CoverFinder& operator=(const CoverFinder&) = delete;

private:
	struct State;
	static void Run(std::shared_ptr<State> state);

	std::shared_ptr<State> fState;
};

} // namespace quibo
