// quibo-query as a user runs it: saved queries it makes are found by the
// player's file collection, by attribute and by name, on the volumes named.
#include "FileCollection.h"
#include "TempFolder.h"
#include "storage/Entry.h"
#include "storage/Node.h"
#include "storage/Path.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>

namespace
{

struct Result {
	// Standard output only; Tool discards standard error, so messages cannot mix with the paths
	// compared.
	int status;
	std::string output;
};

class QuiboQueryTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// Without attributes the artist query could match nothing. The skip leaves SetUp early,
		// but TearDown still runs, and unsetting a variable that was never set does no harm.
		if (!fFolder.HasAttributes())
			GTEST_SKIP() << "no user extended attributes on " << fFolder.Path();
		const char* build = getenv("QUIBO_BUILD_DIR");
		ASSERT_NE(build, nullptr);
		fTool = std::string(build) + "/bin/quibo-query";
		fFolder.Write("v1/a.mp3", "x");
		fFolder.Write("v1/b.mp3", "x");
		fFolder.Write("v1/notes.txt", "x");
		fFolder.Write("v2/c.mp3", "x");
		// Only a.mp3 gets an artist, so attribute queries and name queries must give different
		// results.
		BNode a((fFolder.Path() + "/v1/a.mp3").c_str());
		ASSERT_EQ(a.WriteAttrString("Audio:Artist", "The Band"), B_OK);
		// The list makes v1 and v2 two separate volumes. It lies in a folder of its own, outside
		// both.
		std::string list = fRosterFolder.Path() + "/volumes";
		std::ofstream(list) << "111 1000 - " << fFolder.Path() << "/v1\n"
		                    << "222 2000 - " << fFolder.Path() << "/v2\n";
		setenv("QUIBO_TEST_VOLUMES", list.c_str(), 1);
	}
	void TearDown() override { unsetenv("QUIBO_TEST_VOLUMES"); }

	Result Tool(const std::string& arguments) const
	{
		std::string command = "'" + fTool + "' " + arguments + " 2>/dev/null";
		FILE* pipe = popen(command.c_str(), "r");
		Result result{-1, ""};
		if (pipe == nullptr)
			return result;
		char buffer[4096];
		size_t length;
		// Reads to the end before pclose, so the tool can finish writing even when its output
		// exceeds the pipe's capacity.
		while ((length = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
			result.output.append(buffer, length);
		int status = pclose(pipe);
		result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		return result;
	}

	std::string In(const std::string& relative) const { return fFolder.Path() + "/" + relative; }

	// Opens the saved query through the player's own ReadPlaylistFile instead of the tool. The set
	// makes the order of results irrelevant and would hide duplicates.
	std::set<std::string> Found(const std::string& queryFile) const
	{
		entry_ref ref;
		EXPECT_EQ(BEntry(queryFile.c_str()).GetRef(&ref), B_OK);
		std::vector<entry_ref> refs;
		ReadPlaylistFile(ref, refs);
		std::set<std::string> paths;
		for (const entry_ref& found : refs)
			paths.insert(BPath(&found).Path());
		return paths;
	}

	TempFolder fFolder;
	TempFolder fRosterFolder;
	std::string fTool;
};

TEST_F(QuiboQueryTest, SavedQueriesFindByAttributeAndByName)
{
	// A volume is named by a path on it, so v1/notes.txt selects all of v1. In the last case
	// "?.mp3" matches all three songs, but != holds only for files that have the attribute, which
	// leaves a.mp3.
	struct Case {
		const char* what;
		std::string arguments;
		std::set<std::string> expected;
	} cases[] = {
	        {"by attribute on one volume",
	         "'Audio:Artist==\"*Band\"' --volume '" + In("v1/notes.txt") + "'",
	         {In("v1/a.mp3")}},
	        {"by name on every volume",
	         "'name==\"*.mp3\"'",
	         {In("v1/a.mp3"), In("v1/b.mp3"), In("v2/c.mp3")}},
	        {"by name on the second volume",
	         "'name==\"*.mp3\"' --volume '" + In("v2") + "'",
	         {In("v2/c.mp3")}},
	        {"both at once", "'name==\"?.mp3\" && Audio:Artist!=\"x\"'", {In("v1/a.mp3")}},
	};
	// The space in the name checks that it survives as one argument. Every case makes the same
	// file again, so make has to replace an existing query.
	std::string query = In("saved query");
	for (const Case& t : cases) {
		SCOPED_TRACE(t.what);
		ASSERT_EQ(Tool("make '" + query + "' " + t.arguments).status, 0);
		EXPECT_EQ(Found(query), t.expected);
		Result listed = Tool("expand '" + query + "'");
		EXPECT_EQ(listed.status, 0);
		std::set<std::string> lines;
		size_t start = 0;
		// Splits at newlines; text after the last newline would be dropped, so each path must end
		// with one.
		for (size_t end; (end = listed.output.find('\n', start)) != std::string::npos;
		     start = end + 1)
			lines.insert(listed.output.substr(start, end - start));
		EXPECT_EQ(lines, t.expected);
	}
}

TEST_F(QuiboQueryTest, RunSetTypeAndErrors)
{
	Result run = Tool("run 'name==\"b.mp3\"' '" + In("v1") + "'");
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.output, In("v1/b.mp3") + "\n");
	// A malformed query and a volume path that does not exist give 1, while missing arguments give
	// 2.
	EXPECT_EQ(Tool("run 'name==' '" + In("v1") + "'").status, 1);
	EXPECT_EQ(Tool("make").status, 2);
	EXPECT_EQ(Tool("make '" + In("q") + "' 'name==x' --volume /nonexistent").status, 1);

	std::string list = fFolder.Write("v1/list.txt", In("v1/a.mp3") + "\n");
	entry_ref ref;
	// The same ref serves before and after set-type, so the second check passes only if the type
	// is read from the file again. The .txt name alone does not make it a playlist.
	ASSERT_EQ(BEntry(list.c_str()).GetRef(&ref), B_OK);
	EXPECT_FALSE(IsPlaylistFile(ref));
	ASSERT_EQ(Tool("set-type '" + list + "' text/x-playlist").status, 0);
	EXPECT_TRUE(IsPlaylistFile(ref));
	EXPECT_EQ(Tool("type '" + list + "'").output, "text/x-playlist\n");
}

} // namespace
