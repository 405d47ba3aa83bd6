// Files on disk for playlist tests, with the audio test injected: a file
// counts as audio when its name ends in ".wav". Playlist files are ".m3u"
// files, typed by the sniffer, so the tests need no attributes.
#pragma once

#include "FileCollection.h"
#include "TempFolder.h"
#include "storage/Entry.h"

#include <climits>
#include <gtest/gtest.h>
#include <unistd.h>

class PlayListFixture : public testing::Test
{
protected:
	void SetUp() override
	{
		char cwd[PATH_MAX];
		ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
		fOldCwd = cwd;
		quibo::SetAudioFileTest([](const entry_ref& ref) {
			return ref.name.size() > 4 && ref.name.compare(ref.name.size() - 4, 4, ".wav") == 0 &&
			       BEntry(&ref).Exists();
		});
	}
	void TearDown() override
	{
		quibo::SetAudioFileTest(nullptr);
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
};
