// What the clipboard bridge hands over for copied folders: their audio
// files, recursively, in a file manager's order, bounded.
#include "FolderFiles.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace
{

struct OrderCase {
	std::vector<std::string> sorted;
};

// Each list is in the order a file manager shows it.
const OrderCase kOrders[] = {
        {{"Track 1.mp3", "track 2.mp3", "Track 10.mp3", "track 11.mp3"}},
        {{"01 a.flac", "2 b.flac", "003 c.flac"}},
        {{"a.mp3", "B.mp3", "c.mp3"}},
        {{"9", "10", "99", "100", "1000"}},
        {{"disc1", "disc1 bonus", "disc2"}},
        {{"x1y2", "x1y10", "x2y1"}},
        {{"18446744073709551616 big", "18446744073709551617 big"}},
};

class NaturalOrder : public testing::TestWithParam<OrderCase>
{
};

TEST_P(NaturalOrder, SortsAsAFileManagerLists)
{
	std::vector<std::string> names = GetParam().sorted;
	std::reverse(names.begin(), names.end());
	std::sort(names.begin(), names.end(), quibo::NaturalLess);
	EXPECT_EQ(names, GetParam().sorted);
}

INSTANTIATE_TEST_SUITE_P(Names, NaturalOrder, testing::ValuesIn(kOrders));

class FolderFiles : public testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/quibo-folder-files.XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fRoot = pattern;
	}
	void TearDown() override { fs::remove_all(fRoot); }

	// A file of the given content; folders on the way are made.
	std::string Make(const std::string& relative, const std::string& content = "")
	{
		fs::path path = fs::path(fRoot) / relative;
		fs::create_directories(path.parent_path());
		std::ofstream(path) << content;
		return path;
	}
	std::string Path(const std::string& relative) const { return fRoot + "/" + relative; }

	std::string fRoot;
};

TEST_F(FolderFiles, FolderGivesItsAudioFilesInOrder)
{
	for (const char* name :
	     {"album/Track 10.mp3", "album/track 2.MP3", "album/Track 1.wav", "album/cover.jpg",
	      "album/notes.txt", "album/list.m3u", "album/CD 2/01.flac", "album/CD 2/.hidden.mp3",
	      "album/.thumbnails/x.mp3", "album/bonus/deep/x.ogg", "single.txt"})
		Make(name, "");
	fs::create_directories(Path("album/empty"));
	// A link back to the album: walked once all the same.
	fs::create_directory_symlink(Path("album"), Path("album/bonus/loop"));

	// Files and folders together in name order, letters without case:
	// "bonus" and "CD 2" before "Track 1".
	std::vector<std::string> expected = {
	        Path("single.txt"),        Path("album/bonus/deep/x.ogg"), Path("album/CD 2/01.flac"),
	        Path("album/Track 1.wav"), Path("album/track 2.MP3"),      Path("album/Track 10.mp3"),
	        Path("single.txt"),
	};
	EXPECT_EQ(quibo::ExpandFolders({Path("single.txt"), Path("album"), Path("single.txt")}, 10000),
	          expected);
}

TEST_F(FolderFiles, EmptyOrMissingFolderGivesNothing)
{
	fs::create_directories(Path("empty"));
	Make("papers/a.txt", "text\n");
	EXPECT_TRUE(quibo::ExpandFolders({Path("empty"), Path("papers")}, 10000).empty());
	// A copied path that is gone is passed on as it was: the player drops it.
	EXPECT_EQ(quibo::ExpandFolders({Path("gone.mp3")}, 10000),
	          std::vector<std::string>{Path("gone.mp3")});
}

TEST_F(FolderFiles, StopsAtTheBound)
{
	const int kFiles = 10005;
	for (int i = 0; i < kFiles; i++)
		Make("big/" + std::to_string(i) + ".wav");
	std::vector<std::string> got = quibo::ExpandFolders({Path("big")}, 10000);
	ASSERT_EQ(got.size(), 10000u);
	EXPECT_EQ(got.front(), Path("big/0.wav"));
	EXPECT_EQ(got.back(), Path("big/9999.wav"));
}

} // namespace
