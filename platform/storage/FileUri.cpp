// File URIs: the form desktops hand files over in (the clipboard's
// text/uri-list, the media-player interface's OpenUri and xesam:url).
#include "storage/FileUri.h"

#include <cstdio>

namespace quibo
{

namespace
{

// "/" counts as unreserved here so that the path's separators stay readable in the URI.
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
	// The unsigned type matters: a negative char would be widened and print as more than two hex
	// digits. A space becomes "%20", and the UTF-8 bytes C3 A9 become "%C3%A9".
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
			// Both digits must lie inside the string; a trailing "%2" is refused.
			if (i + 2 >= uri.size())
				return false;
			int high = HexValue(uri[i + 1]);
			int low = HexValue(uri[i + 2]);
			// A decoded NUL would cut the path short wherever it is used as a C string.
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

} // namespace quibo
