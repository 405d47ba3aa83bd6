#include "UriList.h"

#include <sstream>

namespace quibo
{

namespace
{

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

// False for a malformed escape or an escaped NUL, which no path can hold.
bool PercentDecode(const std::string& in, std::string* out)
{
	out->clear();
	for (size_t i = 0; i < in.size(); i++) {
		if (in[i] != '%') {
			*out += in[i];
			continue;
		}
		int high = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
		int low = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
		if (high < 0 || low < 0 || (high == 0 && low == 0))
			return false;
		*out += char(high * 16 + low);
		i += 2;
	}
	return true;
}

} // namespace

std::vector<std::string> LocalPathsFromUriList(const std::string& text)
{
	std::vector<std::string> paths;
	std::istringstream lines(text);
	std::string line;
	const std::string scheme = "file://";
	while (std::getline(lines, line)) {
		while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
			line.pop_back();
		if (line.empty() || line[0] == '#' || line.compare(0, scheme.size(), scheme) != 0)
			continue;
		std::string rest = line.substr(scheme.size());
		size_t slash = rest.find('/');
		if (slash == std::string::npos)
			continue;
		std::string host = rest.substr(0, slash);
		if (!host.empty() && host != "localhost")
			continue;
		std::string path;
		if (PercentDecode(rest.substr(slash), &path))
			paths.push_back(path);
	}
	return paths;
}

} // namespace quibo
