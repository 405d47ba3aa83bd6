// Volumes (live and from a test roster) and queries over a volume.
#include "storage/Query.h"

#include "TempFolder.h"
#include "storage/Directory.h"
#include "storage/Entry.h"
#include "storage/Node.h"
#include "storage/Volume.h"
#include "storage/VolumeRoster.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace
{

// Sets QUIBO_TEST_VOLUMES for the lifetime of the object.
class TestRoster
{
public:
	// fFolder is declared before fList and so exists when its path is used here. The list file
	// itself appears only with the first Set.
	TestRoster() : fList(fFolder.Path() + "/volumes")
	{
		setenv("QUIBO_TEST_VOLUMES", fList.c_str(), 1);
	}
	~TestRoster() { unsetenv("QUIBO_TEST_VOLUMES"); }
	// Replaces the whole list. The temporary stream is closed at the end of the statement, so a
	// roster read right afterwards sees the new lines.
	void Set(const std::string& lines) const { std::ofstream(fList) << lines; }

private:
	TempFolder fFolder;
	std::string fList;
};

// Runs one query to its end and returns full paths. As a set they compare without regard to order.
// If Fetch fails the set is empty, so callers who must tell that from "no match" pass fetch.
std::set<std::string> RunQueryOn(const char* predicate, const BVolume& volume,
                                 status_t* fetch = nullptr)
{
	BQuery query;
	query.SetPredicate(predicate);
	query.SetVolume(&volume);
	status_t status = query.Fetch();
	if (fetch != nullptr)
		*fetch = status;
	std::set<std::string> found;
	entry_ref ref;
	while (status == B_OK && query.GetNextRef(&ref) == B_OK) {
		// Every result resolves back to itself.
		BEntry entry(&ref);
		// Expectations rather than assertions, because a gtest assertion cannot be used in a
		// function that returns a value.
		EXPECT_EQ(entry.InitCheck(), B_OK) << ref.name;
		EXPECT_TRUE(entry.Exists()) << ref.name;
		found.insert(entry._FullPath());
	}
	return found;
}

TEST(VolumeRoster, LiveRosterListsTheRootFileSystem)
{
	// With the variable set the roster would list test volumes instead of the mounted ones.
	unsetenv("QUIBO_TEST_VOLUMES");
	BVolumeRoster roster;
	BVolume volume;
	std::set<dev_t> devices;
	bool sawRoot = false;
	while (roster.GetNextVolume(&volume) == B_OK) {
		// insert reports false for a device already in the set, which catches a file system listed
		// under two mount points.
		EXPECT_TRUE(devices.insert(volume.Device()).second) << "a volume listed twice";
		if (volume._RootPath() == "/") {
			sawRoot = true;
			EXPECT_GT(volume.Capacity(), 0);
			BDirectory root;
			ASSERT_EQ(volume.GetRootDirectory(&root), B_OK);
			time_t created;
			EXPECT_EQ(root.GetCreationTime(&created), B_OK);
		}
		if (volume._RootPath() == "/proc") {
			EXPECT_FALSE(volume.IsPersistent());
		}
	}
	EXPECT_TRUE(sawRoot);
	// Asking again after the end gives the same answer instead of starting over.
	EXPECT_EQ(roster.GetNextVolume(&volume), B_BAD_VALUE);
}

TEST(VolumeRoster, TestRosterMountsAndUnmounts)
{
	TempFolder folder;
	TestRoster roster;
	std::string one = folder.MakeFolder("one");
	std::string two = folder.MakeFolder("two with space");
	// The folder is the rest of the line, so it may contain spaces. The unmounted entry and the
	// garbage line produce no volume, which leaves two: one, with "-" for no options, and two,
	// which does not know queries.
	roster.Set("# capacity created options folder\n"
	           "1000 111 - " +
	           one +
	           "\n"
	           "2000 222 noquery " +
	           two +
	           "\n"
	           "3000 333 unmounted " +
	           one +
	           "\n"
	           "garbage line\n");
	BVolumeRoster volumes;
	BVolume volume;
	ASSERT_EQ(volumes.GetNextVolume(&volume), B_OK);
	EXPECT_EQ(volume._RootPath(), one);
	EXPECT_EQ(volume.Capacity(), 1000);
	EXPECT_TRUE(volume.IsPersistent());
	EXPECT_TRUE(volume.KnowsQuery());
	BDirectory root;
	ASSERT_EQ(volume.GetRootDirectory(&root), B_OK);
	time_t created = 0;
	ASSERT_EQ(root.GetCreationTime(&created), B_OK);
	// The creation time comes from the list, not from the folder just made.
	EXPECT_EQ(created, 111);
	ASSERT_EQ(volumes.GetNextVolume(&volume), B_OK);
	EXPECT_EQ(volume._RootPath(), two);
	EXPECT_FALSE(volume.KnowsQuery());
	EXPECT_EQ(volumes.GetNextVolume(&volume), B_BAD_VALUE);

	roster.Set("");
	// Rewind makes the same roster object take up the changed list, which is now empty.
	volumes.Rewind();
	EXPECT_EQ(volumes.GetNextVolume(&volume), B_BAD_VALUE);
}

class QueryTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// The sizes 10, 500 and 2000 fall on different sides of the limits used in the size
		// predicates.
		fFolder.Write("a.mp3", std::string(10, 'x'));
		fFolder.Write("b.mp3", std::string(500, 'x'));
		fFolder.Write("ab.txt", "text");
		fFolder.Write("sub/c.mp3", std::string(2000, 'x'));
		fFolder.Write("sub/deeper/A1.MP3", "x");
		fFolder.Write("sub/.hidden.mp3", "x");
		fFolder.Link("sub/link.mp3", "../a.mp3");
		// Following this link would bring in files from outside the volume, and following loop
		// would never end. Both must show up only as entries themselves.
		fFolder.Link("sub/outside", "/usr");
		fFolder.Link("sub/loop", ".");
		std::string old = fFolder.Path() + "/b.mp3";
		// Gives b.mp3 an old modification time for the last_modified case. It has to come after
		// the file is written, since writing sets the time to now.
		struct utimbuf times = {1000000, 1000000};
		utime(old.c_str(), &times);
		// The roster keeps its list in a temporary folder of its own, so the list file cannot turn
		// up among the query results.
		fRoster = std::make_unique<TestRoster>();
		fRoster->Set("1000 1 - " + fFolder.Path() + "\n");
		BVolumeRoster roster;
		ASSERT_EQ(roster.GetNextVolume(&fVolume), B_OK);
	}

	std::set<std::string> Paths(std::initializer_list<const char*> names) const
	{
		std::set<std::string> paths;
		for (const char* name : names)
			paths.insert(fFolder.Path() + "/" + name);
		return paths;
	}

	TempFolder fFolder;
	std::unique_ptr<TestRoster> fRoster;
	BVolume fVolume;
};

TEST_F(QueryTest, PredicatesSelectEntries)
{
	// The probe file is removed again before this returns, so no query finds it.
	bool attributes = fFolder.HasAttributes();
	if (attributes) {
		BNode a((fFolder.Path() + "/a.mp3").c_str());
		a.WriteAttrString("Audio:Artist", "The Band");
		int32 rating = 5;
		a.WriteAttr("rating", B_INT32_TYPE, 0, &rating, sizeof(rating));
		BNode c((fFolder.Path() + "/sub/c.mp3").c_str());
		c.WriteAttrString("Audio:Artist", "Another Band");
		rating = 2;
		c.WriteAttr("rating", B_INT32_TYPE, 0, &rating, sizeof(rating));
	}
	// Names match with regard to case, so *.mp3 misses A1.MP3, and a link is judged by its own
	// name. Folders have a size too, which is why one size case excludes them by name. An entry
	// without an attribute matches no comparison on it: rating!=5 finds only c.mp3, with 2. The
	// volume's root folder is never a result.
	struct Case {
		const char* predicate;
		std::set<std::string> expected;
		bool needsAttributes;
	} cases[] = {
	        {"name==\"*.mp3\"",
	         Paths({"a.mp3", "b.mp3", "sub/c.mp3", "sub/.hidden.mp3", "sub/link.mp3"}), false},
	        {"name==*.[mM][pP]3",
	         Paths({"a.mp3", "b.mp3", "sub/c.mp3", "sub/.hidden.mp3", "sub/link.mp3",
	                "sub/deeper/A1.MP3"}),
	         false},
	        {"name==\"?.mp3\"", Paths({"a.mp3", "b.mp3", "sub/c.mp3"}), false},
	        {"name == \"sub\"", Paths({"sub"}), false},
	        {"(name==\"a*\") && (size<100)", Paths({"a.mp3", "ab.txt"}), false},
	        {"size >= 500 && !(name==\"sub\" || name==\"deeper\")", Paths({"b.mp3", "sub/c.mp3"}),
	         false},
	        {"last_modified < 2000000", Paths({"b.mp3"}), false},
	        {"name!=\"*.mp3\"&&size>0&&name!=\"*.MP3\"",
	         Paths({"ab.txt", "sub", "sub/deeper", "sub/outside", "sub/loop"}), false},
	        {"Audio:Artist==\"*Band\"", Paths({"a.mp3", "sub/c.mp3"}), true},
	        {"Audio:Artist==\"The*\" || rating<3", Paths({"a.mp3", "sub/c.mp3"}), true},
	        {"rating>=5", Paths({"a.mp3"}), true},
	        {"rating!=5", Paths({"sub/c.mp3"}), true},
	        {"BEOS:TYPE==\"text/plain\"", Paths({"ab.txt"}), false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.predicate);
		// BEOS:TYPE is not marked as needing attributes, because it can be worked out from the
		// file.
		if (c.needsAttributes && !attributes)
			continue;
		status_t status;
		std::set<std::string> found = RunQueryOn(c.predicate, fVolume, &status);
		ASSERT_EQ(status, B_OK);
		EXPECT_EQ(found, c.expected);
	}
}

TEST_F(QueryTest, SyntaxErrorsFindNothing)
{
	// 5000 open brackets, and below a chain of 5001 comparisons. The chain is well formed but must
	// still be refused, so length or nesting has a limit and such input ends in an error instead
	// of exhausting the stack.
	std::string deep(5000, '(');
	std::string chain = "name==a";
	for (int i = 0; i < 5000; i++)
		chain += "||name==a";
	const char* cases[] = {"",           "   ",        "name",     "name==",
	                       "name=\"a\"", "(name==a",   "name==a)", "name==\"unterminated",
	                       "&& name==a", "name==a &&", "!",        "name==a name==b",
	                       deep.c_str(), chain.c_str()};
	for (const char* predicate : cases) {
		// Cut to 40 characters, so that a failure does not print the very long predicates in full.
		SCOPED_TRACE(std::string(predicate).substr(0, 40));
		status_t status;
		EXPECT_TRUE(RunQueryOn(predicate, fVolume, &status).empty());
		EXPECT_EQ(status, B_BAD_VALUE);
	}
	BQuery query;
	query.SetPredicate("name==a");
	// A valid predicate is not enough without a volume, and after a failed Fetch there is nothing
	// to step through.
	EXPECT_EQ(query.Fetch(), B_NO_INIT) << "no volume set";
	entry_ref ref;
	EXPECT_EQ(query.GetNextRef(&ref), B_NO_INIT);
}

TEST(Query, UnreadableFoldersArePassedOver)
{
	// Under /tmp, which every user can reach.
	TempFolder folder("/tmp");
	// mkdtemp makes folders for the owner alone, so other users need to be let in before the child
	// can search here.
	chmod(folder.Path().c_str(), 0755);
	folder.Write("a.mp3", "x");
	folder.Write("locked/secret.mp3", "x");
	folder.Write("open/song.mp3", "x");
	// Closed only after secret.mp3 is inside. The query must pass over this folder and still go on
	// to open/song.mp3.
	ASSERT_EQ(chmod((folder.Path() + "/locked").c_str(), 0), 0);
	TestRoster roster;
	roster.Set("1000 1 - " + folder.Path() + "\n");
	BVolume fVolume;
	ASSERT_EQ(BVolumeRoster().GetNextVolume(&fVolume), B_OK);
	std::set<std::string> expected = {folder.Path() + "/a.mp3", folder.Path() + "/open/song.mp3"};
	if (geteuid() != 0) {
		EXPECT_EQ(RunQueryOn("name==\"*.mp3\"", fVolume), expected);
		return;
	}
	// Root reads every folder; ask as an unprivileged user in a child.
	int pipeEnds[2];
	ASSERT_EQ(pipe(pipeEnds), 0);
	pid_t child = fork();
	if (child == 0) {
		close(pipeEnds[0]);
		// The group goes first: once the user is changed, the process no longer has the right to
		// change its group.
		if (setgid(65534) != 0 || setuid(65534) != 0)
			_exit(2);
		std::set<std::string> found = RunQueryOn("name==\"*.mp3\"", fVolume);
		std::string text;
		for (const std::string& path : found)
			text += path + "\n";
		(void)!write(pipeEnds[1], text.data(), text.size());
		// _exit skips destructors, which matters because the child has copies of folder and roster
		// and would delete the files its parent still uses.
		_exit(0);
	}
	// As long as the parent holds a write end, read never reports the end of the data and the loop
	// below would not finish.
	close(pipeEnds[1]);
	std::string text;
	char buffer[4096];
	ssize_t length;
	// Read to the end before waiting: a child blocked on a full pipe would never exit.
	while ((length = read(pipeEnds[0], buffer, sizeof(buffer))) > 0)
		text.append(buffer, size_t(length));
	close(pipeEnds[0]);
	int status = 0;
	waitpid(child, &status, 0);
	if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
		GTEST_SKIP() << "cannot drop privileges";
	// The folders above the test folder must be searchable by that user.
	if (text.empty())
		GTEST_SKIP() << "test folder not reachable as an unprivileged user";
	std::set<std::string> found;
	size_t start = 0;
	for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
		found.insert(text.substr(start, end - start));
	EXPECT_EQ(found, expected);
}

TEST_F(QueryTest, OtherMountsAreNotEntered)
{
	std::string mountPoint = fFolder.MakeFolder("mounted");
	if (mount("none", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
		GTEST_SKIP() << "cannot mount a tmpfs here";
	// Written after the mount, so it lies on the tmpfs. The stream is closed by the end of the
	// statement and does not keep the mount busy.
	std::ofstream(mountPoint + "/inside.mp3") << "x";
	std::set<std::string> found = RunQueryOn("name==\"inside.mp3\" || name==\"mounted\"", fVolume);
	// Unmounted before the fixture deletes its folder, since a mount point in use cannot be
	// removed. The query should find the mount point itself but not inside.mp3 within it.
	umount(mountPoint.c_str());
	EXPECT_EQ(found, Paths({"mounted"}));
}

} // namespace
