// Files the player tests make for themselves: a private folder tree, short
// WAV files of a sine tone, and plain text files.
#pragma once

#include <cstdint>
#include <string>

namespace quibo::test
{

// A fresh folder under /tmp, removed with everything in it on destruction.
class TempFolder
{
public:
	TempFolder();
	~TempFolder();
	const std::string& Path() const { return fPath; }
	std::string operator/(const std::string& name) const { return fPath + "/" + name; }

private:
	std::string fPath;
};

// A 16-bit stereo 44.1 kHz WAV file of the given length in milliseconds.
void WriteWav(const std::string& path, int milliseconds, double frequency = 440);
// The same format, silent and as long as asked, held in a sparse file: the
// samples are a hole that takes no room on disk.
void WriteSilentWav(const std::string& path, int seconds);
void WriteText(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);
void MakeFolder(const std::string& path);

// Sets up the per-test environment of a program: runtime, settings and
// data folders inside the given folder.
void IsolateEnvironment(const TempFolder& folder);

// The command code spelled by four characters, for codes held in tables.
inline uint32_t Code(const char* c)
{
	return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
	       (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

} // namespace quibo::test
