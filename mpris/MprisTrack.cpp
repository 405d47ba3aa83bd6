#include "MprisTrack.h"

#include "storage/Node.h"

#include <cstdio>

namespace quibo
{

const char* const kMprisNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

const char* mpris_playback_status(uint32 status)
{
	if (status == FourCC("play"))
		return "Playing";
	if (status == FourCC("paus"))
		return "Paused";
	return "Stopped";
}

namespace
{

bool IsUnreserved(unsigned char c)
{
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
	       c == '.' || c == '_' || c == '~' || c == '/';
}

int HexValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

} // namespace

std::string file_uri_for_path(const std::string& path)
{
	std::string uri = "file://";
	for (unsigned char c : path) {
		if (IsUnreserved(c)) {
			uri += char(c);
		} else {
			char escaped[4];
			snprintf(escaped, sizeof(escaped), "%%%02X", c);
			uri += escaped;
		}
	}
	return uri;
}

bool path_for_file_uri(const std::string& uri, std::string* path)
{
	const std::string scheme = "file://";
	if (uri.size() < scheme.size())
		return false;
	for (size_t i = 0; i < scheme.size(); i++) {
		char c = uri[i];
		if (c >= 'A' && c <= 'Z')
			c = char(c - 'A' + 'a');
		if (c != scheme[i])
			return false;
	}
	size_t slash = uri.find('/', scheme.size());
	if (slash == std::string::npos)
		return false;
	std::string host = uri.substr(scheme.size(), slash - scheme.size());
	if (!host.empty() && host != "localhost")
		return false;

	std::string decoded;
	for (size_t i = slash; i < uri.size(); i++) {
		char c = uri[i];
		if (c == '?' || c == '#')
			break;
		if (c == '%') {
			if (i + 2 >= uri.size())
				return false;
			int high = HexValue(uri[i + 1]);
			int low = HexValue(uri[i + 2]);
			if (high < 0 || low < 0 || (high == 0 && low == 0))
				return false;
			decoded += char(high * 16 + low);
			i += 2;
		} else {
			decoded += c;
		}
	}
	*path = decoded;
	return true;
}

std::string path_for_ref(const entry_ref& ref)
{
	if (ref.directoryPath.empty() || ref.directoryPath == "/")
		return "/" + ref.name;
	return ref.directoryPath + "/" + ref.name;
}

std::string artist_attribute(const entry_ref& ref)
{
	BNode node(&ref);
	if (node.InitCheck() != B_OK)
		return "";
	char buffer[1024];
	ssize_t size = node.ReadAttr("Audio:Artist", B_STRING_TYPE, 0, buffer, sizeof(buffer) - 1);
	if (size <= 0)
		return "";
	return std::string(buffer, size_t(size)).c_str();
}

void split_display_title(const std::string& shown, const std::string& artist, std::string* title,
                         std::vector<std::string>* artists)
{
	artists->clear();
	const std::string prefix = artist + " - ";
	if (!artist.empty() && shown.size() > prefix.size() &&
	    shown.compare(0, prefix.size(), prefix) == 0) {
		*title = shown.substr(prefix.size());
		artists->push_back(artist);
	} else {
		*title = shown;
	}
}

} // namespace quibo
