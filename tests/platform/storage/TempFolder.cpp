/*
 * Creates a uniquely named folder for a test, fills it on request and deletes it with everything
 * in it when the object goes. The helpers take paths relative to that folder, create missing
 * parents where needed and return the full path. WavBytes builds a small silent WAV file in memory
 * for use as content.
 */
#include "TempFolder.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

// Prefer a folder on disk: /tmp may be a tmpfs without user attributes on
// older kernels.
std::string Base()
{
	if (const char* build = getenv("QUIBO_BUILD_DIR"))
		return std::string(build);
	return "/tmp";
}

} // namespace

TempFolder::TempFolder(const char* base)
{
	std::string pattern = (base != nullptr ? std::string(base) : Base()) + "/storage-test-XXXXXX";
	// mkdtemp writes the final name into the string itself, so the pattern is set afresh before
	// the second try.
	if (mkdtemp(pattern.data()) == nullptr) {
		pattern = "/tmp/storage-test-XXXXXX";
		mkdtemp(pattern.data());
	}
	fPath = pattern;
}

TempFolder::~TempFolder()
{
	// The overloads taking an error code do not throw, as suits a destructor.
	std::error_code error;
	std::filesystem::permissions(fPath, std::filesystem::perms::owner_all,
	                             std::filesystem::perm_options::add, error);
	std::filesystem::remove_all(fPath, error);
}

std::string TempFolder::Write(const std::string& relative, const std::string& content) const
{
	std::string path = fPath + "/" + relative;
	std::filesystem::create_directories(std::filesystem::path(path).parent_path());
	std::ofstream(path, std::ios::binary) << content;
	return path;
}

std::string TempFolder::MakeFolder(const std::string& relative) const
{
	std::string path = fPath + "/" + relative;
	std::filesystem::create_directories(path);
	return path;
}

std::string TempFolder::Link(const std::string& relative, const std::string& target) const
{
	std::string path = fPath + "/" + relative;
	// symlink makes no parent folders. The target is not looked up, so a link may point at
	// something that does not exist yet.
	std::filesystem::create_directories(std::filesystem::path(path).parent_path());
	(void)symlink(target.c_str(), path.c_str());
	return path;
}

bool TempFolder::HasAttributes() const
{
	std::string probe = Write(".probe", "");
	bool works = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
	unlink(probe.c_str());
	return works;
}

std::string WavBytes(int milliseconds)
{
	uint32_t rate = 8000;
	// Two bytes a sample: 100 ms gives 8000 * 2 * 100 / 1000 = 1600 bytes. Multiplying first keeps
	// short durations exact, but the product wraps beyond about 268 seconds.
	uint32_t dataSize = rate * 2 * uint32_t(milliseconds) / 1000;
	std::string bytes;
	auto put32 = [&](uint32_t v) {
		for (int i = 0; i < 4; i++)
			bytes += char((v >> (8 * i)) & 0xFF);
	};
	auto put16 = [&](uint16_t v) {
		bytes += char(v & 0xFF);
		bytes += char(v >> 8);
	};
	bytes += "RIFF";
	// What follows this field besides the samples: 4 bytes for "WAVE", 24 for the format chunk and
	// 8 for the data header.
	put32(36 + dataSize);
	bytes += "WAVEfmt ";
	put32(16);
	put16(1);
	put16(1);
	put32(rate);
	put32(rate * 2);
	put16(2);
	put16(16);
	bytes += "data";
	put32(dataSize);
	bytes.append(dataSize, '\0');
	return bytes;
}
