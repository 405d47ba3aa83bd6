#include "UriList.h"

#include "storage/FileUri.h"

#include <sstream>

namespace quibo
{

std::vector<std::string> LocalPathsFromUriList(const std::string& text)
{
	std::vector<std::string> paths;
	std::istringstream lines(text);
	std::string line;
	while (std::getline(lines, line)) {
		while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
			line.pop_back();
		// Comments, the "copy"/"cut" header of copied files, other schemes
		// and hosts, and malformed escapes are not local files.
		std::string path;
		if (path_for_file_uri(line, &path))
			paths.push_back(path);
	}
	return paths;
}

} // namespace quibo
