/*
 * Creates real files and folders for tests and throws when a file can't be written. Both WAV
 * writers get their header from one helper and save through WriteText, which replaces earlier
 * content. IsolateEnvironment points process-wide variables into a TempFolder, so that folder must
 * outlive their use.
 */
#include "TestFiles.h"

#include "SyntheticExtractor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace quibo::test
{

TempFolder::TempFolder()
{
	// A writable array, since mkdtemp replaces the X's in place.
	char pattern[] = "/tmp/quibo-test.XXXXXX";
	if (!mkdtemp(pattern))
		throw std::runtime_error("mkdtemp failed");
	fPath = pattern;
}

TempFolder::~TempFolder()
{
	// Errors are dropped so that the destructor doesn't throw. Owner rights come back first, as a
	// test may have removed them from the folder.
	std::error_code ignored;
	std::filesystem::permissions(fPath, std::filesystem::perms::owner_all,
	                             std::filesystem::perm_options::add, ignored);
	std::filesystem::remove_all(fPath, ignored);
}

namespace
{

template <typename T>
void Put(std::string& out, T value)
{
	// Low byte first on any host, as WAV requires: 0x1234 becomes 34 12.
	for (size_t i = 0; i < sizeof(T); i++)
		out += char((uint64_t(value) >> (8 * i)) & 0xFF);
}

std::string WavHeader(uint32_t dataSize)
{
	return quibo::testing::wav_header(44100, 2, 16, dataSize);
}

} // namespace

void WriteWav(const std::string& path, int milliseconds, double frequency)
{
	const uint32_t rate = 44100;
	// In 64 bits, because the product passes 32 bits beyond 97391 ms. 500 ms gives 22050 frames,
	// 88200 bytes.
	uint32_t frames = uint32_t(uint64_t(rate) * milliseconds / 1000);
	std::string out = WavHeader(frames * 4);
	for (uint32_t i = 0; i < frames; i++) {
		int16_t sample = int16_t(12000 * std::sin(2 * M_PI * frequency * i / rate));
		Put<uint16_t>(out, uint16_t(sample));
		Put<uint16_t>(out, uint16_t(sample));
	}
	WriteText(path, out);
}

void WriteSilentWav(const std::string& path, int seconds)
{
	uint32_t dataSize = uint32_t(44100) * 4 * uint32_t(seconds);
	std::string header = WavHeader(dataSize);
	WriteText(path, header);
	// Growing the file fills it with zeros, which are silence in signed 16-bit samples.
	std::filesystem::resize_file(path, header.size() + dataSize);
}

void WriteText(const std::string& path, const std::string& text)
{
	std::ofstream file(path, std::ios::binary | std::ios::trunc);
	file << text;
	if (!file)
		throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path)
{
	// A file that can't be opened yields an empty string.
	std::ifstream file(path, std::ios::binary);
	std::ostringstream text;
	text << file.rdbuf();
	return text.str();
}

void MakeFolder(const std::string& path)
{
	std::filesystem::create_directories(path);
}

void IsolateEnvironment(const TempFolder& folder)
{
	MakeFolder(folder / "run");
	chmod((folder / "run").c_str(), 0700);
	MakeFolder(folder / "config");
	MakeFolder(folder / "data");
	setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
	setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
	setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
}

} // namespace quibo::test
