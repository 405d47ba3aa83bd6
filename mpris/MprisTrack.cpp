#include "MprisTrack.h"

#include "PlayerProtocol.h"
#include "app/Message.h"

namespace quibo
{

const char* const kMprisNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

const char* mpris_playback_status(uint32 status)
{
	if (status == PlayerProtocol::kPlaying)
		return "Playing";
	if (status == PlayerProtocol::kPaused)
		return "Paused";
	return "Stopped";
}

std::string path_for_ref(const entry_ref& ref)
{
	if (ref.directoryPath.empty() || ref.directoryPath == "/")
		return "/" + ref.name;
	return ref.directoryPath + "/" + ref.name;
}

bool track_from_report(const BMessage* report, MprisSnapshot* snapshot)
{
	entry_ref ref;
	if (report->FindRef(PlayerProtocol::kRefField, &ref) != B_OK)
		return false;
	snapshot->hasTrack = true;
	snapshot->ref = ref;
	snapshot->url = file_uri_for_path(path_for_ref(ref));
	if (report->FindInt64(PlayerProtocol::kLengthField, &snapshot->length) != B_OK)
		snapshot->length = 0;
	auto text = [&](const char* field) {
		std::string value;
		report->FindString(field, &value);
		return value;
	};
	auto list = [&](const char* field) {
		std::string value = text(field);
		return value.empty() ? std::vector<std::string>() : std::vector<std::string>{value};
	};
	snapshot->title = text(PlayerProtocol::kTitleField);
	if (snapshot->title.empty())
		snapshot->title = ref.name;
	snapshot->artists = list(PlayerProtocol::kArtistField);
	snapshot->album = text(PlayerProtocol::kAlbumField);
	snapshot->albumArtists = list(PlayerProtocol::kAlbumArtistField);
	snapshot->genres = list(PlayerProtocol::kGenreField);
	if (report->FindInt32(PlayerProtocol::kTrackNumberField, &snapshot->trackNumber) != B_OK)
		snapshot->trackNumber = 0;
	if (report->FindInt32(PlayerProtocol::kDiscNumberField, &snapshot->discNumber) != B_OK)
		snapshot->discNumber = 0;
	return true;
}

} // namespace quibo
