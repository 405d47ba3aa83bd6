// Files by open mode, messages through a file, and the user's folders.
#include "storage/File.h"

#include "TempFolder.h"
#include "app/Message.h"
#include "storage/FindDirectory.h"
#include "storage/Path.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Reads the bytes through a separate stream, so the checks do not depend on BFile's own reading. A
// file that cannot be opened gives an empty string.
std::string Contents(const std::string& path)
{
	std::ifstream stream(path, std::ios::binary);
	std::stringstream buffer;
	buffer << stream.rdbuf();
	return buffer.str();
}

TEST(File, OpenModes)
{
	EXPECT_EQ(B_READ_WRITE | B_CREATE_FILE | B_ERASE_FILE, 0x602u);
	TempFolder folder;
	const std::string existing = folder.Write("existing", "old content");
	const std::string missing = folder.Path() + "/missing";
	// The rows share two files and build on each other, so their order matters. existing goes from
	// "old content" to "x", stays "x" when the exclusive open fails, grows to "xyz" by appending,
	// and becomes "Ayz" when one byte is written at the start without erasing. A null write or
	// after skips that step.
	struct Case {
		const char* what;
		const std::string& path;
		uint32 mode;
		status_t status;
		const char* write;
		const char* after;
	} cases[] = {
	        {"read missing", missing, B_READ_ONLY, B_ENTRY_NOT_FOUND, nullptr, nullptr},
	        {"create", missing, B_READ_WRITE | B_CREATE_FILE | B_ERASE_FILE, B_OK, "new", "new"},
	        {"erase", existing, B_READ_WRITE | B_CREATE_FILE | B_ERASE_FILE, B_OK, "x", "x"},
	        {"exclusive", existing, B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS, B_FILE_EXISTS,
	         nullptr, "x"},
	        {"append", existing, B_WRITE_ONLY | B_OPEN_AT_END, B_OK, "yz", "xyz"},
	        {"overwrite", existing, B_WRITE_ONLY, B_OK, "A", "Ayz"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		BFile file(c.path.c_str(), c.mode);
		ASSERT_EQ(file.InitCheck(), c.status);
		if (c.write != nullptr) {
			EXPECT_EQ(file.Write(c.write, strlen(c.write)), ssize_t(strlen(c.write)));
		}
		// The content is read back while this BFile is still open, so what was written has to be
		// visible before the destructor runs.
		if (c.status == B_OK) {
			EXPECT_EQ(file.Sync(), B_OK);
		}
		if (c.after != nullptr) {
			EXPECT_EQ(Contents(c.path), c.after);
		}
	}
	BFile readOnly(existing.c_str(), B_READ_ONLY);
	EXPECT_LT(readOnly.Write("no", 2), 0);
	char buffer[8] = {};
	// The file holds "Ayz", so eight bytes asked for at offset 1 give just the two that are left.
	// The zeroed buffer supplies the terminator for the comparison below.
	EXPECT_EQ(readOnly.ReadAt(1, buffer, sizeof(buffer)), 2);
	EXPECT_STREQ(buffer, "yz");
}

TEST(File, OnlyRegularFilesOpenAndNothingBlocks)
{
	TempFolder folder;
	std::string fifo = folder.Path() + "/fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	// A plain open of a FIFO for reading waits until a writer appears. There is none here, so a
	// blocking open would hang the test instead of failing it.
	EXPECT_EQ(BFile(fifo.c_str(), B_READ_ONLY).InitCheck(), B_BAD_VALUE);
	EXPECT_EQ(BFile(folder.Path().c_str(), B_READ_ONLY).InitCheck(), B_IS_A_DIRECTORY);
	// Erasing what turns out to be no regular file must leave it alone.
	std::string dir = folder.MakeFolder("dir");
	EXPECT_NE(BFile(dir.c_str(), B_READ_WRITE | B_ERASE_FILE).InitCheck(), B_OK);
}

TEST(File, MessageRoundTripThroughAFile)
{
	TempFolder folder;
	std::string path = folder.Path() + "/state";
	// Device 1 and folder 2 are made up: a ref travels through a message as plain values and is
	// not resolved on the way.
	entry_ref ref(1, 2, "song.wav");
	ref.directoryPath = "/music";
	{
		BMessage message(0);
		message.AddRef("refs", &ref);
		message.AddInt32("count", 3);
		// The block ends before the file is opened again, so the writer is closed and the reader
		// starts at the beginning with its own BFile.
		BFile file(path.c_str(), B_READ_WRITE | B_CREATE_FILE | B_ERASE_FILE);
		ASSERT_EQ(file.InitCheck(), B_OK);
		ASSERT_EQ(message.Flatten(&file), B_OK);
	}
	BFile file(path.c_str(), B_READ_ONLY);
	BMessage message;
	ASSERT_EQ(message.Unflatten(&file), B_OK);
	entry_ref found;
	ASSERT_EQ(message.FindRef("refs", &found), B_OK);
	EXPECT_EQ(found, ref);
	// Checked apart from the ref, because refs that differ only in directoryPath still compare
	// equal.
	EXPECT_EQ(found.directoryPath, "/music");
}

// The environment belongs to the whole process, so both variables are saved before each test and
// put back afterwards, whatever the test set them to.
class FindDirectoryTest : public testing::Test
{
protected:
	void SetUp() override
	{
		Save("HOME", &fHome);
		Save("XDG_CONFIG_HOME", &fConfig);
	}
	void TearDown() override
	{
		Restore("HOME", fHome);
		Restore("XDG_CONFIG_HOME", fConfig);
	}
	// The flag keeps "unset" apart from "set but empty", which the string alone cannot do. The
	// value is copied because a later setenv may invalidate the pointer from getenv.
	static void Save(const char* name, std::pair<bool, std::string>* saved)
	{
		const char* value = getenv(name);
		*saved = {value != nullptr, value != nullptr ? value : ""};
	}
	static void Restore(const char* name, const std::pair<bool, std::string>& saved)
	{
		if (saved.first)
			setenv(name, saved.second.c_str(), 1);
		else
			unsetenv(name);
	}

	TempFolder fFolder;
	std::pair<bool, std::string> fHome, fConfig;
};

TEST_F(FindDirectoryTest, SettingsFollowXdgConfigHome)
{
	const std::string home = fFolder.Path() + "/home";
	const std::string config = fFolder.Path() + "/config";
	// Only an absolute XDG_CONFIG_HOME counts. Unset, empty and relative values all fall back to
	// .config under HOME.
	struct Case {
		const char* config;
		std::string expected;
	} cases[] = {
	        {config.c_str(), config},
	        {nullptr, home + "/.config"},
	        {"", home + "/.config"},
	        {"relative/dir", home + "/.config"},
	};
	setenv("HOME", home.c_str(), 1);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.config ? c.config : "(unset)");
		if (c.config != nullptr)
			setenv("XDG_CONFIG_HOME", c.config, 1);
		else
			unsetenv("XDG_CONFIG_HOME");
		BPath path;
		ASSERT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path), B_OK);
		EXPECT_EQ(std::string(path.Path()), c.expected);
		struct stat info;
		// Neither home nor config is ever made by the test, so a folder found here could only come
		// from find_directory, which creates nothing unless its third argument is true.
		EXPECT_NE(stat(c.expected.c_str(), &info), 0) << "made without being asked";
	}
	// Neither config nor deep exists yet, so creating "er" means creating its parents as well. The
	// new folder must be open to its owner alone.
	setenv("XDG_CONFIG_HOME", (config + "/deep/er").c_str(), 1);
	BPath path;
	ASSERT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, true), B_OK);
	struct stat info;
	ASSERT_EQ(stat(path.Path(), &info), 0);
	EXPECT_TRUE(S_ISDIR(info.st_mode));
	EXPECT_EQ(info.st_mode & 0777, 0700u);
}

} // namespace
