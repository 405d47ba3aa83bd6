// A scratch folder for storage and playlist tests, removed with its
// contents at the end, and small helpers to fill it.
#pragma once

#include <string>
#include <sys/types.h>

class TempFolder
{
public:
	// In the build tree unless another base folder is given.
	explicit TempFolder(const char* base = nullptr);
	~TempFolder();
	TempFolder(const TempFolder&) = delete;
	TempFolder& operator=(const TempFolder&) = delete;

	const std::string& Path() const { return fPath; }
	// path below the folder; parent folders are made.
	std::string Write(const std::string& relative, const std::string& content) const;
	std::string MakeFolder(const std::string& relative) const;
	std::string Link(const std::string& relative, const std::string& target) const;
	// Whether the folder's file system takes user extended attributes.
	bool HasAttributes() const;

private:
	std::string fPath;
};

// A short valid PCM WAV file (16-bit mono, 8 kHz).
std::string WavBytes(int milliseconds = 50);
