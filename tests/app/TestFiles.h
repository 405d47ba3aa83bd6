// Files the player tests make for themselves: a private folder tree, short
// WAV files of a sine tone, and plain text files.
#pragma once

#include <string>

namespace quibo::test {

// A fresh folder under /tmp, removed with everything in it on destruction.
class TempFolder {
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
void WriteText(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);
void MakeFolder(const std::string& path);

// Sets up the per-test environment of a program: runtime, settings and
// data folders inside the given folder.
void IsolateEnvironment(const TempFolder& folder);

} // namespace quibo::test
