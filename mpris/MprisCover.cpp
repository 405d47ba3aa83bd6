#include "MprisCover.h"

#include "storage/EmbeddedTags.h"
#include "storage/FileUri.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace quibo
{

namespace
{

// 128 bits of two FNV-1a hashes of the picture's bytes, in hex: the same
// picture, whichever file holds it, is one file of the cache.
std::string ContentName(const std::string& bytes)
{
	uint64_t first = 0xcbf29ce484222325ull, second = 0x84222325cbf29ce4ull;
	for (unsigned char byte : bytes) {
		first = (first ^ byte) * 0x100000001b3ull;
		second = (second ^ byte ^ 0x5a) * 0x100000001b3ull;
	}
	char name[33];
	snprintf(name, sizeof(name), "%016llx%016llx", (unsigned long long)first,
	         (unsigned long long)second);
	return name;
}

const char* Extension(const std::string& type)
{
	if (type == "image/jpeg")
		return ".jpg";
	if (type == "image/png")
		return ".png";
	if (type == "image/gif")
		return ".gif";
	if (type == "image/bmp")
		return ".bmp";
	if (type == "image/webp")
		return ".webp";
	return nullptr;
}

// Removes the oldest pictures beyond the bound, never the one kept.
void Evict(const fs::path& folder, const fs::path& kept)
{
	std::error_code error;
	std::vector<std::pair<fs::file_time_type, fs::path>> pictures;
	for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
		if (entry.is_regular_file(error) && entry.path().extension() != ".tmp")
			pictures.emplace_back(entry.last_write_time(error), entry.path());
	}
	if (pictures.size() <= size_t(kMostCachedCovers))
		return;
	std::sort(pictures.begin(), pictures.end());
	size_t excess = pictures.size() - size_t(kMostCachedCovers);
	for (const auto& picture : pictures) {
		if (excess == 0)
			break;
		if (picture.second == kept)
			continue;
		fs::remove(picture.second, error);
		excess--;
	}
}

// The embedded picture's file in the cache, written if it is not there
// yet; "" when there is none or it cannot be written.
std::string CachedPicture(const std::string& path)
{
	std::string bytes, type;
	if (read_embedded_picture(path, &bytes, &type) != B_OK || bytes.empty())
		return "";
	const char* extension = Extension(type);
	const std::string folder = cover_cache_folder();
	if (extension == nullptr || folder.empty())
		return "";
	std::error_code error;
	fs::create_directories(folder, error);
	const fs::path file = fs::path(folder) / (ContentName(bytes) + extension);
	if (fs::is_regular_file(file, error)) {
		// In use again: the newest, the last to go.
		fs::last_write_time(file, fs::file_time_type::clock::now(), error);
		return file.string();
	}
	// Whole or not at all: written beside it, then renamed.
	const fs::path temporary = file.string() + "." + std::to_string(getpid()) + ".tmp";
	{
		std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
		out.write(bytes.data(), std::streamsize(bytes.size()));
		if (!out.flush()) {
			out.close();
			fs::remove(temporary, error);
			return "";
		}
	}
	fs::rename(temporary, file, error);
	if (error) {
		fs::remove(temporary, error);
		return "";
	}
	Evict(folder, file);
	return file.string();
}

// A cover, folder or front image beside the file, in that order of choice.
std::string FolderPicture(const std::string& path)
{
	static const char* const kStems[] = {"cover", "folder", "front"};
	static const char* const kExtensions[] = {".jpg", ".jpeg", ".png"};
	std::error_code error;
	const fs::path folder = fs::path(path).parent_path();
	std::string best;
	size_t bestRank = std::size(kStems);
	for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
		if (!entry.is_regular_file(error))
			continue;
		std::string name = entry.path().filename().string();
		std::transform(name.begin(), name.end(), name.begin(),
		               [](unsigned char c) { return char(std::tolower(c)); });
		for (size_t rank = 0; rank < bestRank; rank++) {
			for (const char* extension : kExtensions) {
				if (name == std::string(kStems[rank]) + extension) {
					best = entry.path().string();
					bestRank = rank;
				}
			}
		}
	}
	return best;
}

} // namespace

std::string cover_cache_folder()
{
	const char* cache = getenv("XDG_CACHE_HOME");
	if (cache != nullptr && cache[0] == '/')
		return std::string(cache) + "/QuiboKeyboardPlayer/covers";
	const char* home = getenv("HOME");
	if (home != nullptr && home[0] == '/')
		return std::string(home) + "/.cache/QuiboKeyboardPlayer/covers";
	return "";
}

std::string cover_art_url(const std::string& path)
{
	std::string picture = CachedPicture(path);
	if (picture.empty())
		picture = FolderPicture(path);
	return picture.empty() ? "" : file_uri_for_path(picture);
}

} // namespace quibo
