// Attributes as extended attributes, the type sniffer behind "BEOS:TYPE"
// and the embedded tags behind "Audio:Title" and "Audio:Artist".
#include "storage/Node.h"

#include "TempFolder.h"
#include "kernel/SupportDefs.h"
#include "storage/Directory.h"
#include "storage/Entry.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace
{

// A skip in SetUp also keeps the test body from running, so the tests on this fixture can write
// attributes without asking first.
class NodeTest : public testing::Test
{
protected:
	void SetUp() override
	{
		if (!fFolder.HasAttributes())
			GTEST_SKIP() << "no user extended attributes on " << fFolder.Path();
	}
	TempFolder fFolder;
};

TEST_F(NodeTest, StringsAreStoredAsTheyAre)
{
	std::string path = fFolder.Write("song.wav", WavBytes());
	BNode node(path.c_str());
	ASSERT_EQ(node.InitCheck(), B_OK);
	ASSERT_EQ(node.WriteAttrString("Audio:Artist", "Somebody"), B_OK);
	char raw[64];
	// The attribute is read past BNode, straight from the file system, where its name carries the
	// "user." prefix. A stored NUL would make the length 9 instead of 8 and fail the comparison.
	ssize_t length = getxattr(path.c_str(), "user.Audio:Artist", raw, sizeof(raw));
	// getxattr returns -1 on failure. Without the clamp that would turn into a huge size; with it
	// the comparison simply fails against an empty string.
	EXPECT_EQ(std::string(raw, size_t(std::max<ssize_t>(length, 0))), "Somebody");

	// What setfattr writes reads back the same way, with or without a NUL.
	ASSERT_EQ(setxattr(path.c_str(), "user.Audio:Title", "Title", 5, 0), 0);
	// The length of 5 takes in the NUL after "Text". ReadAttrString drops it, so the value comes
	// back as four characters.
	ASSERT_EQ(setxattr(path.c_str(), "user.Other", "Text\0", 5, 0), 0);
	std::string value;
	ASSERT_EQ(node.ReadAttrString("Audio:Title", &value), B_OK);
	EXPECT_EQ(value, "Title");
	ASSERT_EQ(node.ReadAttrString("Other", &value), B_OK);
	EXPECT_EQ(value, "Text");
	attr_info info;
	ASSERT_EQ(node.GetAttrInfo("Audio:Title", &info), B_OK);
	// Nothing recorded a type when this was set from outside, and such an attribute counts as a
	// string.
	EXPECT_EQ(info.type, type_code(B_STRING_TYPE));
	EXPECT_EQ(info.size, 5);
	EXPECT_EQ(node.ReadAttrString("Missing", &value), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(node.GetAttrInfo("Missing", &info), B_ENTRY_NOT_FOUND);
}

TEST_F(NodeTest, OtherTypesKeepTheirTypeCode)
{
	BNode node(fFolder.Write("file", "x").c_str());
	int32 rating = 7;
	// WriteAttr returns the number of bytes written, here the four of an int32.
	ASSERT_EQ(node.WriteAttr("rating", B_INT32_TYPE, 0, &rating, sizeof(rating)), 4);
	attr_info info;
	ASSERT_EQ(node.GetAttrInfo("rating", &info), B_OK);
	EXPECT_EQ(info.type, type_code(B_INT32_TYPE));
	// The size covers the value alone: whatever records the type code is not counted.
	EXPECT_EQ(info.size, 4);
	int32 read = 0;
	EXPECT_EQ(node.ReadAttr("rating", B_INT32_TYPE, 0, &read, sizeof(read)), 4);
	EXPECT_EQ(read, 7);
	std::string text;
	// A number is refused as a string rather than handed over as raw bytes.
	EXPECT_EQ(node.ReadAttrString("rating", &text), B_BAD_TYPE);

	// Writing a string over it makes it a string again.
	ASSERT_EQ(node.WriteAttrString("rating", "high"), B_OK);
	ASSERT_EQ(node.GetAttrInfo("rating", &info), B_OK);
	EXPECT_EQ(info.type, type_code(B_STRING_TYPE));
	ASSERT_EQ(node.RemoveAttr("rating"), B_OK);
	EXPECT_EQ(node.GetAttrInfo("rating", &info), B_ENTRY_NOT_FOUND);
}

TEST_F(NodeTest, ReadsNeverPassTheBuffer)
{
	BNode node(fFolder.Write("file", "x").c_str());
	// 3000 characters and "END" make 3003 bytes, more than the smallest buffer below and less than
	// the largest.
	std::string longValue(3000, 'v');
	longValue += "END";
	ASSERT_EQ(node.WriteAttrString("Audio:Title", longValue), B_OK);
	// A read returns what fits or what is left: 1023 of 3003 bytes, all 3003 into 5000, and the
	// last 3 from offset 3000. At or past the end it returns 0, which is not an error; a negative
	// offset is.
	struct Case {
		off_t offset;
		size_t size;
		ssize_t expected;
	} cases[] = {{0, 1023, 1023}, {0, 5000, 3003}, {3000, 16, 3}, {3003, 16, 0}, {9999, 16, 0}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.offset);
		// Eight guard bytes follow the part the call may fill. They must still be '#' afterwards,
		// so not even a terminating NUL may be written past the given size.
		std::string buffer(c.size + 8, '#');
		ssize_t read = node.ReadAttr("Audio:Title", B_STRING_TYPE, c.offset, buffer.data(), c.size);
		EXPECT_EQ(read, c.expected);
		EXPECT_EQ(buffer.substr(c.size), std::string(8, '#'));
	}
	EXPECT_EQ(node.ReadAttr("Audio:Title", B_STRING_TYPE, -1, longValue.data(), 4), B_BAD_VALUE);
}

// Needs no fixture: the type is worked out from content and name, so it can be read where
// attributes are not supported. Only the last part stores one and checks first.
TEST(TypeSniffer, ContentFirstThenName)
{
	TempFolder folder;
	std::string mp3Frame("\xFF\xFB\x90\x64", 4);
	// Content decides where it is recognisable: WAV bytes named disguised.m3u are audio/x-wav, and
	// #EXTM3U in list.txt makes a playlist. Otherwise the name does, without regard to case, so an
	// empty a.M3U8 is a playlist too.
	struct Case {
		const char* name;
		// Content with NUL bytes is built with an explicit length, as it would otherwise end at
		// the first one. The m4a literal is in two pieces because the 'f' of "ftyp" is a hex digit
		// and would be read as part of \x20.
		std::string content;
		const char* type;
	} cases[] = {
	        {"a.m3u", "/music/x.wav\n", "text/x-playlist"},
	        {"a.M3U8", "", "text/x-playlist"},
	        {"list.txt", "#EXTM3U\n#EXTINF:1,x\nx.wav\n", "text/x-playlist"},
	        {"song.wav", WavBytes(), "audio/x-wav"},
	        {"disguised.m3u", WavBytes(), "audio/x-wav"},
	        {"noname", mp3Frame + std::string(200, '\0'), "audio/mpeg"},
	        {"tagged", std::string("ID3\x03\x00\x00\x00\x00\x00\x10", 10) + std::string(16, '\0'),
	         "audio/mpeg"},
	        {"x.flac", "fLaC" + std::string(40, '\0'), "audio/flac"},
	        {"x", "OggS" + std::string(40, '\0'), "audio/ogg"},
	        {"x.m4a",
	         std::string("\0\0\0\x20"
	                     "ftypM4A ",
	                     12) +
	                 std::string(20, '\0'),
	         "audio/mp4"},
	        {"notes", "just some words\n", "text/plain"},
	        {"blob", std::string("\x01\x02\x00\x03", 4), "application/octet-stream"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		BNode node(folder.Write(c.name, c.content).c_str());
		std::string type;
		ASSERT_EQ(node.ReadAttrString("BEOS:TYPE", &type), B_OK);
		EXPECT_EQ(type, c.type);
		attr_info info;
		ASSERT_EQ(node.GetAttrInfo("BEOS:TYPE", &info), B_OK);
		// The size reported for a worked-out type is its length without a NUL, so 10 for
		// "audio/mpeg".
		EXPECT_EQ(info.size, off_t(strlen(c.type)));
	}
	BNode directory(folder.MakeFolder("sub").c_str());
	std::string type;
	ASSERT_EQ(directory.ReadAttrString("BEOS:TYPE", &type), B_OK);
	EXPECT_EQ(type, "application/x-vnd.Be-directory");

	// A stored type wins over what the content says.
	if (folder.HasAttributes()) {
		// By its content and name this file would be text/x-playlist, so reading text/plain proves
		// that the stored value was used.
		BNode stored(folder.Write("typed.m3u", "#EXTM3U\n").c_str());
		ASSERT_EQ(stored.WriteAttrString("BEOS:TYPE", "text/plain"), B_OK);
		ASSERT_EQ(stored.ReadAttrString("BEOS:TYPE", &type), B_OK);
		EXPECT_EQ(type, "text/plain");
	}
}

TEST(EmbeddedTags, TitleAndArtistComeFromTheFile)
{
	if (system("ffmpeg -version > /dev/null 2>&1") != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	TempFolder folder;
	for (const char* extension : {"mp3", "flac", "ogg", "m4a"}) {
		SCOPED_TRACE(extension);
		std::string path = folder.Path() + "/tagged." + extension;
		// The sound is generated by ffmpeg itself, so no sample files are needed, and -nostdin
		// keeps it from waiting on the terminal. The container follows from the extension in the
		// path.
		std::string command = "ffmpeg -nostdin -loglevel error -f lavfi -i sine=d=0.2 "
		                      "-metadata title='Some Title' -metadata artist='Some Artist' '" +
		                      path + "'";
		ASSERT_EQ(system(command.c_str()), 0);
		BEntry entry(path.c_str(), true);
		BNode node(&entry);
		ASSERT_EQ(node.InitCheck(), B_OK);
		char buffer[1024];
		// ReadAttr need not terminate what it reads, so the string below is built from the
		// returned length. That length must be known to be positive before it is cast to size_t.
		ssize_t read = node.ReadAttr("Audio:Title", B_STRING_TYPE, 0, buffer, sizeof(buffer) - 1);
		ASSERT_GT(read, 0);
		EXPECT_EQ(std::string(buffer, size_t(read)), "Some Title");
		std::string artist;
		ASSERT_EQ(node.ReadAttrString("Audio:Artist", &artist), B_OK);
		EXPECT_EQ(artist, "Some Artist");
	}
	// Untagged audio and other files have neither.
	BNode plain(folder.Write("plain.wav", WavBytes()).c_str());
	// A missing tag is reported like a missing attribute, not as an empty value.
	char buffer[16];
	EXPECT_EQ(plain.ReadAttr("Audio:Title", B_STRING_TYPE, 0, buffer, sizeof(buffer)),
	          B_ENTRY_NOT_FOUND);
	BNode text(folder.Write("x.txt", "hello").c_str());
	EXPECT_EQ(text.ReadAttr("Audio:Artist", B_STRING_TYPE, 0, buffer, sizeof(buffer)),
	          B_ENTRY_NOT_FOUND);
}

TEST(Statable, CreationTimeIsBirthOrModification)
{
	TempFolder folder;
	time_t before = time(nullptr);
	std::string path = folder.Write("new", "x");
	BNode node(path.c_str());
	time_t created = 0;
	ASSERT_EQ(node.GetCreationTime(&created), B_OK);
	// Two seconds of slack on both sides, because file times and time() may come from clocks that
	// do not agree to the second.
	EXPECT_GE(created, before - 2);
	EXPECT_LE(created, time(nullptr) + 2);
	BDirectory root(folder.Path().c_str());
	ASSERT_EQ(root.InitCheck(), B_OK);
	// A creation time set on the object replaces the one from the file system for later reads.
	root._SetCreationTime(12345);
	ASSERT_EQ(root.GetCreationTime(&created), B_OK);
	EXPECT_EQ(created, 12345);
	EXPECT_EQ(BDirectory(path.c_str()).InitCheck(), B_NOT_A_DIRECTORY);
}

} // namespace
