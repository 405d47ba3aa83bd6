/*
 * Turns a player status report into the values the desktop interface shows. track_from_report
 * fills a snapshot from the report's fields, building the URL from the file's path and passing
 * each text through valid_utf8 before it can reach the bus. The functions keep no state, so they
 * can be called in any order.
 */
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
	// Every other code, including that of a player without a file, counts as stopped.
	return "Stopped";
}

std::string path_for_ref(const entry_ref& ref)
{
	// The root folder already ends in a slash, so joining it like the others would give "//name".
	if (ref.directoryPath.empty() || ref.directoryPath == "/")
		return "/" + ref.name;
	return ref.directoryPath + "/" + ref.name;
}

std::string valid_utf8(const std::string& text)
{
	std::string valid;
	valid.reserve(text.size());
	for (size_t i = 0; i < text.size();) {
		const uint8 c = uint8(text[i]);
		// The length of the sequence c begins, and the least value it may
		// hold (a longer form of a shorter one is not UTF-8).
		size_t length = c < 0x80                 ? 1
		                : c >= 0xc2 && c <= 0xdf ? 2
		                : c >= 0xe0 && c <= 0xef ? 3
		                : c >= 0xf0 && c <= 0xf4 ? 4
		                                         : 0;
		// Takes the payload bits of the first byte; the loop adds six bits for each byte that
		// follows. For e2 82 ac the value goes from 2 to 0x82 to 0x20ac, which is above 0x800, so
		// the three bytes are kept.
		uint32 value = length == 1 ? c : length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
		bool good = length > 0 && i + length <= text.size();
		for (size_t k = 1; good && k < length; k++) {
			good = (uint8(text[i + k]) & 0xc0) == 0x80;
			value = value << 6 | (uint8(text[i + k]) & 0x3f);
		}
		// Two-byte forms need no least value, since c0 and c1, which could only begin overlong
		// ones, were given length 0 above.
		const uint32 least = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
		// Surrogates, d800 to dfff, are no characters in UTF-8. NUL is refused because the texts
		// are later passed on as C strings, which would end there.
		good = good && c != 0 && value >= least && value <= 0x10ffff &&
		       !(value >= 0xd800 && value <= 0xdfff);
		if (good) {
			valid.append(text, i, length);
			i += length;
		} else {
			valid += "\xef\xbf\xbd"; // U+FFFD
			// Only one byte is skipped, so a valid character right after a broken one survives. e0
			// 80 80 has the value 0, below 0x800, and gives three replacement characters, one for
			// each byte.
			i++;
		}
	}
	return valid;
}

bool track_from_report(const BMessage* report, MprisSnapshot* snapshot)
{
	entry_ref ref;
	// Without a file the snapshot is left untouched, so the caller's defaults stand.
	if (report->FindRef(PlayerProtocol::kRefField, &ref) != B_OK)
		return false;
	snapshot->hasTrack = true;
	snapshot->ref = ref;
	snapshot->url = file_uri_for_path(path_for_ref(ref));
	if (report->FindInt64(PlayerProtocol::kLengthField, &snapshot->length) != B_OK)
		snapshot->length = 0;
	// The bus takes only UTF-8: what a file says in another encoding is
	// shown with replacement characters, never refused.
	auto text = [&](const char* field) {
		std::string value;
		report->FindString(field, &value);
		return valid_utf8(value);
	};
	// A report carries one text for each of these fields, so the list has one element, or none
	// when the text is empty or missing.
	auto list = [&](const char* field) {
		std::string value = text(field);
		return value.empty() ? std::vector<std::string>() : std::vector<std::string>{value};
	};
	snapshot->title = text(PlayerProtocol::kTitleField);
	if (snapshot->title.empty())
		snapshot->title = valid_utf8(ref.name);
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
