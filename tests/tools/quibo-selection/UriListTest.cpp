/*
 * Checks which local paths LocalPathsFromUriList takes from clipboard text, running each row of a
 * table as its own named test.
 */
#include "UriList.h"

#include <gtest/gtest.h>

namespace
{

struct UriCase {
	const char* name;
	const char* text;
	std::vector<std::string> paths;
};

// Lines may end in \r\n, \n or nothing, and only file URIs with an empty host or localhost count.
// A bad entry drops just itself: after "bad%2" and "bad%", "/good" is still returned. Escapes
// decode to raw bytes, so %C3%A9 becomes two, but %00 rejects its entry.
const UriCase kCases[] = {
        {"PlainList",
         "file:///home/u/a.mp3\r\nfile:///home/u/b.ogg\r\n",
         {"/home/u/a.mp3", "/home/u/b.ogg"}},
        {"NoTrailingNewline", "file:///a", {"/a"}},
        {"PercentEscapes",
         "file:///music/My%20Song%23%C3%A9.flac\n",
         {"/music/My Song#\xC3\xA9.flac"}},
        {"Localhost", "file://localhost/x/y\n", {"/x/y"}},
        {"OtherHostSkipped", "file://server/x\nfile:///kept\n", {"/kept"}},
        {"OtherSchemesSkipped", "http://example.org/a.mp3\nsftp:///b\nfile:///c\n", {"/c"}},
        {"CommentsSkipped", "# copied\nfile:///a\n\n", {"/a"}},
        {"GnomeCopiedFiles", "copy\nfile:///a\nfile:///b", {"/a", "/b"}},
        {"GnomeCut", "cut\nfile:///a", {"/a"}},
        {"TruncatedEscapeSkipped", "file:///bad%2\nfile:///bad%\nfile:///good\n", {"/good"}},
        {"BadHexSkipped", "file:///bad%zz\n", {}},
        {"EscapedNulSkipped", "file:///a%00b\n", {}},
        {"NoPathSkipped", "file://\nfile://host\n", {}},
        {"Empty", "", {}},
};

class UriListTest : public testing::TestWithParam<UriCase>
{
};

TEST_P(UriListTest, LocalPaths)
{
	EXPECT_EQ(quibo::LocalPathsFromUriList(GetParam().text), GetParam().paths);
}

INSTANTIATE_TEST_SUITE_P(Clipboard, UriListTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<UriCase>& info) {
	                         // Test names must be unique and made of letters, digits or
	                         // underscores, which the name column has to respect.
	                         return std::string(info.param.name);
                         });

} // namespace
