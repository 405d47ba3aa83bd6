// Files on disk for playlist tests, with the audio test injected: a file
// counts as audio when its name ends in ".wav", and the tests are counted.
// Playlist files are ".m3u" files, typed by the sniffer, so the tests need
// no attributes. No test may change the process's current folder.
#pragma once

#include "FileCollection.h"
#include "TempFolder.h"
#include "storage/Entry.h"

#include <climits>
#include <gtest/gtest.h>
#include <ostream>
#include <unistd.h>

inline void PrintTo(const entry_ref& ref, std::ostream* out)
{
	*out << ref.directoryPath << "/" << ref.name;
}

class PlayListFixture : public testing::Test
{
protected:
	void SetUp() override
	{
		char cwd[PATH_MAX];
		ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
		fOldCwd = cwd;
		quibo::SetAudioFileTest([this](const entry_ref& ref) {
			fAudioTests++;
			return ref.name.size() > 4 && ref.name.compare(ref.name.size() - 4, 4, ".wav") == 0 &&
			       BEntry(&ref).Exists();
		});
	}
	void TearDown() override
	{
		quibo::SetAudioFileTest(nullptr);
		char cwd[PATH_MAX];
		EXPECT_EQ(getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "", fOldCwd)
		        << "the current folder changed";
		(void)chdir(fOldCwd.c_str());
	}

	entry_ref Ref(const std::string& relative) const
	{
		entry_ref ref;
		EXPECT_EQ(BEntry((fFolder.Path() + "/" + relative).c_str()).GetRef(&ref), B_OK) << relative;
		return ref;
	}
	entry_ref File(const std::string& relative, const std::string& content = "audio")
	{
		fFolder.Write(relative, content);
		return Ref(relative);
	}

	TempFolder fFolder;
	std::string fOldCwd;
	int fAudioTests = 0;
};
