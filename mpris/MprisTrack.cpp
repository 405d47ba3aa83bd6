/*
 * Turns a player status code, a file ref and the displayed text into strings for the desktop
 * interface, keeping no state between calls.
 */
#include "MprisTrack.h"

#include "PlayerProtocol.h"
#include "storage/Node.h"

#include <cstdio>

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

std::string text_attribute(const entry_ref& ref, const char* name)
{
	BNode node(&ref);
	if (node.InitCheck() != B_OK)
		return "";
	char buffer[1024];
	// Takes at most 1023 bytes, so longer text is cut there. A missing, empty or unreadable
	// attribute gives "".
	ssize_t size = node.ReadAttr(name, B_STRING_TYPE, 0, buffer, sizeof(buffer) - 1);
	if (size <= 0)
		return "";
	// NOLINTNEXTLINE(readability-redundant-string-cstr): cuts the text at its first NUL
	return std::string(buffer, size_t(size)).c_str();
}

std::string artist_attribute(const entry_ref& ref)
{
	return text_attribute(ref, "Audio:Artist");
}

void split_display_title(const std::string& shown, const std::string& artist, std::string* title,
                         std::vector<std::string>* artists)
{
	artists->clear();
	const std::string prefix = artist + " - ";
	// With artist "A", the text "A - Song" gives the title "Song" and the artists {"A"}. The text
	// "A - " stays whole, because the size test demands at least one character of title.
	if (!artist.empty() && shown.size() > prefix.size() &&
	    shown.compare(0, prefix.size(), prefix) == 0) {
		*title = shown.substr(prefix.size());
		artists->push_back(artist);
	} else {
		*title = shown;
	}
}

} // namespace quibo
