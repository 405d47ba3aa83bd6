// Entries, refs and paths: how a path becomes a ref, and when a ref stops
// resolving.
#include "storage/Entry.h"

#include "TempFolder.h"
#include "storage/Path.h"
#include "storage/StorageDefs.h"

#include <climits>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct Inode {
	int64 device;
	int64 inode;
};

// stat follows links, so a link gives its target's numbers. The two numbers together identify a
// folder whatever path leads to it, which is how the tests check a ref's folder.
Inode InodeOf(const std::string& path)
{
	struct stat info;
	EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
	return {int64(info.st_dev), int64(info.st_ino)};
}

class EntryTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// Link targets are read from the link's own folder, so "a.wav" means music/a.wav. loop1
		// and loop2 point at each other, so following either never ends.
		fFolder.Write("music/a.wav", "a");
		fFolder.MakeFolder("music/sub");
		fFolder.Link("music/link", "a.wav");
		fFolder.Link("music/loop1", "loop2");
		fFolder.Link("music/loop2", "loop1");
		char cwd[PATH_MAX];
		ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
		fOldCwd = cwd;
		// Relative paths in the tests resolve against this folder. The working directory belongs
		// to the whole process, so TearDown puts it back, and does so before fFolder's destructor
		// deletes the folder.
		ASSERT_EQ(chdir(fFolder.Path().c_str()), 0);
	}
	void TearDown() override { (void)chdir(fOldCwd.c_str()); }

	TempFolder fFolder;
	std::string fOldCwd;
};

TEST_F(EntryTest, RefFromPathNamesParentFolderAndLeaf)
{
	const std::string music = fFolder.Path() + "/music";
	// A missing leaf still initialises; only Exists tells it apart. music/link keeps its own name
	// unless traverse is set, when it becomes a.wav. music/sub/.. comes out as leaf "music" in the
	// test folder, so no dots survive in the ref.
	struct Case {
		std::string path;
		bool traverse;
		std::string folder;
		std::string leaf;
		bool exists;
	} cases[] = {
	        {music + "/a.wav", false, music, "a.wav", true},
	        {"music/a.wav", false, music, "a.wav", true},
	        {"music//sub/", false, music, "sub", true},
	        {"music/sub/..", false, fFolder.Path(), "music", true},
	        {"music/missing.wav", false, music, "missing.wav", false},
	        {"music/link", false, music, "link", true},
	        {"music/link", true, music, "a.wav", true},
	        {"music/sub/../a.wav", false, music, "a.wav", true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.path);
		BEntry entry(c.path.c_str(), c.traverse);
		ASSERT_EQ(entry.InitCheck(), B_OK);
		EXPECT_EQ(entry.Exists(), c.exists);
		entry_ref ref;
		ASSERT_EQ(entry.GetRef(&ref), B_OK);
		Inode folder = InodeOf(c.folder);
		EXPECT_EQ(ref.device, folder.device);
		EXPECT_EQ(ref.directory, folder.inode);
		EXPECT_EQ(ref.name, c.leaf);
		EXPECT_EQ(ref.directoryPath, c.folder);
		char name[B_FILE_NAME_LENGTH];
		ASSERT_EQ(entry.GetName(name), B_OK);
		EXPECT_EQ(std::string(name), c.leaf);
		BPath path;
		ASSERT_EQ(entry.GetPath(&path), B_OK);
		EXPECT_EQ(std::string(path.Path()), c.folder + "/" + c.leaf);
	}
}

TEST_F(EntryTest, BadPathsDoNotInitialise)
{
	// Here the way to the leaf is what fails: nowhere is missing, and a.wav is a file used as a
	// folder. The loop fails because traverse is set.
	struct Case {
		const char* path;
		bool traverse;
		status_t status;
	} cases[] = {
	        {"", false, B_BAD_VALUE},
	        {"nowhere/a.wav", false, B_ENTRY_NOT_FOUND},
	        {"music/a.wav/x", false, B_NOT_A_DIRECTORY},
	        {"music/loop1", true, B_LINK_LIMIT},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.path);
		EXPECT_EQ(BEntry(c.path, c.traverse).InitCheck(), c.status);
	}
	// Without following, a link loop is an entry like any other.
	BEntry loop("music/loop1");
	EXPECT_EQ(loop.InitCheck(), B_OK);
	EXPECT_TRUE(loop.Exists());
}

TEST_F(EntryTest, RefResolvesOnlyWhileItsFolderIsTheSame)
{
	entry_ref ref;
	ASSERT_EQ(BEntry("music/a.wav").GetRef(&ref), B_OK);
	BEntry entry(&ref);
	ASSERT_EQ(entry.InitCheck(), B_OK);
	EXPECT_TRUE(entry.Exists());
	EXPECT_EQ(std::string(BPath(&ref).Path()), fFolder.Path() + "/music/a.wav");

	// The folder moves away and another takes its name: the ref must not
	// name the newcomer's file.
	ASSERT_EQ(rename("music", "moved"), 0);
	// The old folder lives on as moved, so the new music folder cannot share its inode number, and
	// the number in the ref no longer fits the remembered path.
	fFolder.Write("music/a.wav", "impostor");
	EXPECT_EQ(BEntry(&ref).InitCheck(), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(BPath(&ref).InitCheck(), B_ENTRY_NOT_FOUND);
	// The same path now names the newcomer, never the folder remembered
	// from before.
	entry_ref now;
	ASSERT_EQ(BEntry("music/a.wav").GetRef(&now), B_OK);
	EXPECT_EQ(now.directory, InodeOf(fFolder.Path() + "/music").inode);
	EXPECT_NE(now, ref);
	ASSERT_EQ(BEntry("moved/a.wav").GetRef(&now), B_OK);
	// Equal although ref still says music in directoryPath and now says moved: that field takes no
	// part in the comparison.
	EXPECT_EQ(now, ref);
	EXPECT_EQ(now.directoryPath, fFolder.Path() + "/moved");

	entry_ref empty;
	EXPECT_EQ(BEntry(&empty).InitCheck(), B_BAD_VALUE);
	entry_ref sneaky = ref;
	// A ref's name has to be a single leaf; this one would climb out of its folder.
	sneaky.name = "../x";
	EXPECT_EQ(BEntry(&sneaky).InitCheck(), B_BAD_VALUE);
}

TEST_F(EntryTest, ParentAndPathAppend)
{
	BEntry entry("music/sub");
	BEntry parent;
	ASSERT_EQ(entry.GetParent(&parent), B_OK);
	EXPECT_STREQ(parent.Name(), "music");
	BPath path;
	ASSERT_EQ(parent.GetPath(&path), B_OK);
	// Append succeeds though music/sub holds no a.wav, so the result need not exist.
	ASSERT_EQ(path.Append("sub/a.wav"), B_OK);
	EXPECT_EQ(std::string(path.Path()), fFolder.Path() + "/music/sub/a.wav");
	EXPECT_STREQ(path.Leaf(), "a.wav");
	EXPECT_EQ(path.Append("/absolute"), B_BAD_VALUE);

	// A relative path is made absolute from the working directory and loses its "." and trailing
	// slash. The third argument used below also follows links, so link ends up as a.wav.
	BPath relative("music/./sub/");
	EXPECT_EQ(std::string(relative.Path()), fFolder.Path() + "/music/sub");
	BPath normalized("music/link", nullptr, true);
	EXPECT_EQ(std::string(normalized.Path()), fFolder.Path() + "/music/a.wav");
	EXPECT_EQ(BPath().Path(), nullptr);
}

} // namespace
