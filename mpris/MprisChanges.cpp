// Change diffing: which properties a new state changes, so that only
// those are announced.
#include "MprisWire.h"

#include <cstring>

namespace quibo
{

namespace
{

// Status, the Can flags, shuffle, repeat and rate are left out, as changed_properties compares
// those itself.
bool SameMetadata(const MprisSnapshot& a, const MprisSnapshot& b)
{
	// artUrl counts too, so a picture URL that arrives after the titles is enough to make Metadata
	// differ.
	return a.trackId == b.trackId && a.hasTrack == b.hasTrack && a.length == b.length &&
	       a.title == b.title && a.artists == b.artists && a.url == b.url && a.album == b.album &&
	       a.albumArtists == b.albumArtists && a.genres == b.genres &&
	       a.trackNumber == b.trackNumber && a.discNumber == b.discNumber && a.artUrl == b.artUrl;
}

} // namespace

bool can_seek(const MprisSnapshot& snapshot)
{
	// Seek and SetPosition test the same two conditions before they act, so keep the three in
	// step.
	return snapshot.hasTrack && snapshot.status != PlayerProtocol::kEmpty;
}

std::vector<const char*> changed_properties(const MprisSnapshot& was, const MprisSnapshot& is)
{
	std::vector<const char*> names;
	// The texts are compared, not the codes: two statuses that share one text announce nothing.
	if (strcmp(mpris_playback_status(was.status), mpris_playback_status(is.status)) != 0)
		names.push_back("PlaybackStatus");
	if (!SameMetadata(was, is))
		names.push_back("Metadata");
	if (can_seek(was) != can_seek(is))
		names.push_back("CanSeek");
	const struct {
		const char* name;
		bool was, is;
	} flags[] = {
	        {"CanPlay", was.canPlay, is.canPlay},
	        {"CanPause", was.canPause, is.canPause},
	        {"CanGoNext", was.canGoNext, is.canGoNext},
	        {"CanGoPrevious", was.canGoPrevious, is.canGoPrevious},
	        {"Shuffle", was.shuffle, is.shuffle},
	};
	for (const auto& flag : flags) {
		if (flag.was != flag.is)
			names.push_back(flag.name);
	}
	if (was.repeat != is.repeat)
		names.push_back("LoopStatus");
	if (was.rate != is.rate)
		names.push_back("Rate");
	// The null ends the list for callers that walk it as a C array. With no change the vector
	// holds just this null, so empty() is no test for "nothing changed".
	names.push_back(nullptr);
	return names;
}

} // namespace quibo
