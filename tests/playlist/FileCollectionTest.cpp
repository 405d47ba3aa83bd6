// The file collection: playlist files as read, saved queries over the
// volumes of a test roster, and an m3u file as other Linux players write it.
#include "PlayListFixture.h"
#include "QuiboPlayList.h"
#include "app/Message.h"
#include "storage/Node.h"
#include "storage/Path.h"
#include "storage/Volume.h"

#include <cstdlib>
#include <fstream>
#include <random>

namespace
{

using Refs = std::vector<entry_ref>;

// Compared before and after a read, to show that the working directory stays as it was.
std::string Cwd()
{
	char cwd[PATH_MAX];
	return getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "";
}

class FileCollectionTest : public PlayListFixture
{
};

TEST_F(FileCollectionTest, FiveLinePlaylistYieldsTheTwoExistingEntries)
{
	entry_ref absolute = File("elsewhere/song.wav");
	entry_ref relative = File("lists/local.wav");
	// Created and then unlinked, so the list names a path whose folder exists but whose file does
	// not.
	File("lists/deleted.wav");
	unlink((fFolder.Path() + "/lists/deleted.wav").c_str());
	entry_ref list = File("lists/five.m3u", fFolder.Path() +
	                                                "/elsewhere/song.wav\n\n"
	                                                "# a comment\nlocal.wav\n" +
	                                                fFolder.Path() + "/lists/deleted.wav\n");
	std::string before = Cwd();
	// Starts with one entry to show that reading appends: the result counts the 2 entries added,
	// while the vector ends with 3.
	Refs out{absolute};
	EXPECT_EQ(ReadPlaylistFile(list, out), 2);
	EXPECT_EQ(out, (Refs{absolute, absolute, relative}));
	EXPECT_EQ(Cwd(), before) << "the relative line is joined to the list's folder, no chdir";
}

TEST_F(FileCollectionTest, LinesAreTakenWholeUpToTheBuffer)
{
	entry_ref a = File("a.wav");
	entry_ref b = File("b.wav");
	// MakeFolder gives a full path but Ref takes one relative to fFolder, so the root and the
	// slash after it are cut off.
	entry_ref folder = Ref(fFolder.MakeFolder("folder").substr(fFolder.Path().size() + 1));
	entry_ref other = File("other.m3u", "a.wav\n");
	// "./" repeated makes a path of exactly the length wanted.
	auto padded = [](const char* name, size_t length) {
		std::string path;
		// For "a.wav" and 1023 the name takes 5 bytes, so the loop stops at 1018, which is 509
		// times "./", and the resize changes nothing.
		while (path.size() + strlen(name) < length)
			path += "./";
		path.resize(length - strlen(name), '/');
		return path + name;
	};
	struct Case {
		const char* what;
		// A std::string because one case has a NUL inside: "a.wav", NUL, "junk", LF, "b.wav" and
		// LF make 5+1+4+1+5+1 = 17 bytes, the length passed to its constructor. A plain literal
		// would end at the NUL.
		std::string content;
		// After both overlong lines comes the name of an existing file that is not expected here.
		// This tells a read that ends at such a line from one that skips it and goes on.
		Refs expected;
	} cases[] = {
	        {"last line without LF", "a.wav\nb.wav", {a, b}},
	        {"1023 bytes fit", padded("a.wav", 1023) + "\nb.wav\n", {a, b}},
	        {"1024 bytes end the reading", "b.wav\n" + padded("a.wav", 1024) + "\na.wav\n", {b}},
	        {"a line of 5000 bytes", "a.wav\n" + std::string(5000, 'x') + "\nb.wav\n", {a}},
	        {"a NUL inside a line", std::string("a.wav\0junk\nb.wav\n", 17), {b}},
	        {"spaces are part of the name", " a.wav\na.wav \nb.wav\n", {b}},
	        {"the same path twice", "a.wav\na.wav\n", {a, a}},
	        {"folders and playlists count", "folder\nother.m3u\n", {folder, other}},
	};
	for (const Case& t : cases) {
		SCOPED_TRACE(t.what);
		entry_ref list = File("list.m3u", t.content);
		Refs out;
		EXPECT_EQ(ReadPlaylistFile(list, out), int32(t.expected.size()));
		EXPECT_EQ(out, t.expected);
	}
}

// As other players, editors and file managers write them: CR LF line ends,
// a byte-order mark, file URIs. Other URIs are never opened as paths: a
// folder named like the scheme stands ready to be found if they were.
TEST_F(FileCollectionTest, PlaylistsWrittenElsewhere)
{
	entry_ref a = File("a.wav");
	entry_ref b = File("b.wav");
	// A name that a URI can only carry with escapes: %20 for the spaces, %25 for the percent sign,
	// %23 for the hash and the two UTF-8 bytes %C3%A9 for the accented letter.
	entry_ref spaced = File("with space/50% #1 é.wav");
	File("http:/host/a.wav");
	File("ftp:/host/b.wav");
	const std::string root = fFolder.Path();
	const std::string uri = "file://" + root;
	// Kept apart from the names, because in one literal the escape \xBF would take the "a" or "b"
	// of the file name as a further hex digit.
	const std::string bom = "\xEF\xBB\xBF";
	struct Case {
		const char* what;
		std::string content;
		// Unlike an overlong line, a refused one is only skipped: b.wav is still found after a
		// foreign host, after "%2." with its single hex digit, after "%00", and after "file:"
		// without a host.
		Refs expected;
	} cases[] = {
	        {"CR LF line ends", "a.wav\r\nb.wav\r\n", {a, b}},
	        {"CR LF, last line without LF", "a.wav\r\nb.wav\r", {a, b}},
	        {"a byte-order mark", bom + "a.wav\nb.wav\n", {a, b}},
	        {"mark and CR LF", bom + "#EXTM3U\r\na.wav\r\n", {a}},
	        {"a mark only at the start", "a.wav\n" + bom + "b.wav\n", {a}},
	        {"file URI", uri + "/a.wav\n", {a}},
	        {"localhost", "file://localhost" + root + "/b.wav\n", {b}},
	        {"upper-case scheme", "FILE://" + root + "/a.wav\r\n", {a}},
	        {"percent-escapes", uri + "/with%20space/50%25%20%231%20%C3%A9.wav\n", {spaced}},
	        {"another host", "file://elsewhere" + root + "/a.wav\nb.wav\n", {b}},
	        {"other schemes", "http://host/a.wav\nftp://host/b.wav\nhttps://host/a.wav\n", {}},
	        {"a bad escape", uri + "/a%2.wav\n" + uri + "/a%00.wav\nb.wav\n", {b}},
	        {"file: without a host", "file:" + root + "/a.wav\nb.wav\n", {b}},
	        {"a colon in a name", "a.wav\nhttp:/host/a.wav\n", {a, Ref("http:/host/a.wav")}},
	};
	for (const Case& t : cases) {
		SCOPED_TRACE(t.what);
		entry_ref list = File("elsewhere.m3u", t.content);
		Refs out;
		EXPECT_EQ(ReadPlaylistFile(list, out), int32(t.expected.size()));
		EXPECT_EQ(out, t.expected);
	}
}

TEST_F(FileCollectionTest, BinaryGarbageIsReadSafely)
{
	// The standard fixes the output of mt19937 for a given seed, and the low byte is used without
	// a distribution, whose results may differ between libraries. A failure can thus be repeated
	// with the same bytes.
	std::mt19937 random(7);
	std::string garbage;
	for (int i = 0; i < 200000; i++)
		garbage += char(random() & 0xFF);
	// Name and header make it a playlist file; the rest is random bytes.
	entry_ref list = File("garbage.m3u", "#EXTM3U\n" + garbage);
	Refs out;
	EXPECT_GE(ReadPlaylistFile(list, out), 0);
	EXPECT_TRUE(out.empty());
}

TEST_F(FileCollectionTest, KindComesFromTheTypeAttribute)
{
	// Both files hold the same line and have had no type written by the test, so the content alone
	// does not make a playlist.
	entry_ref sniffed = File("list.m3u", "a.wav\n");
	entry_ref text = File("notes.txt", "a.wav\n");
	EXPECT_TRUE(IsPlaylistFile(sniffed));
	EXPECT_FALSE(IsPlaylistFile(text));
	EXPECT_FALSE(IsPlaylistFile(Ref("missing.m3u")));
	EXPECT_FALSE(IsPlaylistFile(entry_ref()));
	// The checks above need no attributes and run on any file system; the ones below write
	// BEOS:TYPE and are left out where that cannot work.
	if (!fFolder.HasAttributes())
		GTEST_SKIP() << "no user extended attributes on " << fFolder.Path();
	// The type must match whole and in exact case: a capital letter, a trailing space or a
	// trailing newline is enough to refuse it.
	struct Case {
		const char* type;
		bool playlist;
	} cases[] = {
	        {"text/x-playlist", true},
	        {"text/x-soundplay-playlist", true},
	        {"text/x-cl-amp-playlist", true},
	        {"application/x-vnd.Be-query", true},
	        {"Text/x-playlist", false},
	        {"text/x-Playlist", false},
	        {"text/x-playlist ", false},
	        {"text/x-playlist\n", false},
	        {"text/plain", false},
	};
	for (const Case& t : cases) {
		SCOPED_TRACE(t.type);
		// The name ends in .m3u in each case, so the refusals show that a type attribute outweighs
		// the name.
		entry_ref ref = File("typed.m3u", "a.wav\n");
		BNode node(&ref);
		ASSERT_EQ(node.WriteAttrString("BEOS:TYPE", t.type), B_OK);
		EXPECT_EQ(IsPlaylistFile(ref), t.playlist);
	}
}

TEST_F(FileCollectionTest, ExpandRefByKind)
{
	entry_ref a = File("a.wav");
	// The missing file drops out but the repeated one stays, so three lines give two entries.
	entry_ref list = File("list.m3u", "a.wav\nmissing\na.wav\n");
	entry_ref folder = Ref(fFolder.MakeFolder("folder").substr(fFolder.Path().size() + 1));
	entry_ref text = File("notes.txt", "a.wav\n");
	// A folder passed directly expands to nothing, although ReadPlaylistFile accepts one named on
	// a line.
	struct Case {
		const char* what;
		entry_ref ref;
		Refs expected;
	} cases[] = {
	        {"audio", a, {a}},  {"playlist", list, {a, a}},      {"folder", folder, {}},
	        {"text", text, {}}, {"missing", Ref("missing"), {}},
	};
	for (const Case& t : cases) {
		SCOPED_TRACE(t.what);
		Refs out;
		EXPECT_EQ(ExpandRef(t.ref, out), int32(t.expected.size()));
		EXPECT_EQ(out, t.expected);
	}
}

// Saved queries over two test volumes, V1 and V2, each with one song.
class SavedQueryTest : public PlayListFixture
{
protected:
	void SetUp() override
	{
		PlayListFixture::SetUp();
		// A skip in SetUp keeps the test body from running, but TearDown still runs; unsetting a
		// variable that was not set does no harm.
		if (!fFolder.HasAttributes())
			GTEST_SKIP() << "no user extended attributes on " << fFolder.Path();
		fSong1 = File("v1/song.mp3");
		fSong2 = File("v2/song.mp3");
		File("v2/other.txt");
		fList = fRosterFolder.Path() + "/volumes";
		// The columns are capacity, creation date, state and root folder. The first line is thus
		// the volume that Volumes() writes as {1000, 111}, with date and capacity the other way
		// round. The temporary stream closes at the end of the statement, so the file is complete
		// before the variable points to it.
		std::ofstream(fList) << "111 1000 - " << fFolder.Path() << "/v1\n"
		                     << "222 2000 - " << fFolder.Path() << "/v2\n"
		                     << "333 3000 unmounted " << fFolder.Path() << "/v3\n";
		setenv("QUIBO_TEST_VOLUMES", fList.c_str(), 1);
	}
	void TearDown() override
	{
		// Later tests in this process must not go on using the roster of this fixture's folder.
		unsetenv("QUIBO_TEST_VOLUMES");
		PlayListFixture::TearDown();
	}

	// The file is empty and is a query through its attributes alone. A null argument leaves its
	// attribute out, which is a different case from writing an empty one.
	entry_ref Query(const char* predicate, const std::string* volumes)
	{
		entry_ref ref = File("query", "");
		BNode node(&ref);
		EXPECT_EQ(node.WriteAttrString("BEOS:TYPE", "application/x-vnd.Be-query"), B_OK);
		if (predicate != nullptr) {
			EXPECT_EQ(node.WriteAttrString("_trk/qrystr", predicate), B_OK);
		}
		if (volumes != nullptr) {
			EXPECT_EQ(node.WriteAttr("_trk/qryvol1", B_MESSAGE_TYPE, 0, volumes->data(),
			                         volumes->size()),
			          ssize_t(volumes->size()));
		}
		return ref;
	}

	// Pairs are creation date, then capacity. Repeated adds under one name build an array, so
	// index i of both fields together describes one volume, the layout FindVolume reads.
	static std::string Volumes(std::initializer_list<std::pair<int32, int64>> volumes)
	{
		BMessage message;
		for (const auto& [created, capacity] : volumes) {
			message.AddInt32("creationDate", created);
			message.AddInt64("capacity", capacity);
		}
		std::string flat;
		message.Flatten(&flat);
		return flat;
	}

	TempFolder fRosterFolder;
	std::string fList;
	entry_ref fSong1, fSong2;
};

TEST_F(SavedQueryTest, VolumesToSearch)
{
	const std::string v1AndUnmounted = Volumes({{1000, 111}, {3000, 333}});
	// Date 3000 is in the roster but unmounted, and 4000 is not in it. With no stored volume
	// found, the search covers both mounted ones instead of giving nothing.
	const std::string noneMounted = Volumes({{3000, 333}, {4000, 444}});
	// Stored volumes are searched as listed, without removing duplicates, so the same song is
	// expected twice.
	const std::string sameTwice = Volumes({{1000, 111}, {1000, 111}});
	// The date of V2 with the capacity of V1 matches neither volume, so this too falls back to
	// both.
	const std::string wrongCapacity = Volumes({{2000, 111}});
	const std::string v2Only = Volumes({{2000, 222}});
	const std::string truncated = v2Only.substr(0, v2Only.size() - 3);
	const std::string garbage = "certainly no message";
	struct Case {
		const char* what;
		const std::string* volumes;
		Refs expected;
	} cases[] = {
	        {"no volume attribute: all", nullptr, {fSong1, fSong2}},
	        {"one of two mounted", &v1AndUnmounted, {fSong1}},
	        {"none mounted: all", &noneMounted, {fSong1, fSong2}},
	        {"the same twice", &sameTwice, {fSong1, fSong1}},
	        {"capacity must match too", &wrongCapacity, {fSong1, fSong2}},
	        {"just the second", &v2Only, {fSong2}},
	        {"truncated: all", &truncated, {fSong1, fSong2}},
	        {"garbage: all", &garbage, {fSong1, fSong2}},
	};
	for (const Case& t : cases) {
		SCOPED_TRACE(t.what);
		entry_ref query = Query("name==\"*.mp3\"", t.volumes);
		Refs out;
		// Called through ReadPlaylistFile and not ReadQueryFile, so that the choice by the file's
		// type is tested as well.
		EXPECT_EQ(ReadPlaylistFile(query, out), int32(t.expected.size()));
		EXPECT_EQ(out, t.expected);
	}
}

TEST_F(SavedQueryTest, PredicatesThatFindNothing)
{
	struct Case {
		const char* what;
		const char* predicate;
	} cases[] = {
	        {"no predicate", nullptr},
	        {"empty predicate", ""},
	        {"syntax error", "name==\"*.mp3"},
	        {"matches nothing", "name==\"*.flac\""},
	};
	for (const Case& t : cases) {
		SCOPED_TRACE(t.what);
		entry_ref query = Query(t.predicate, nullptr);
		Refs out;
		// A missing or malformed predicate gives 0, just like a search without matches; the caller
		// gets no negative status.
		EXPECT_EQ(ReadQueryFile(query, out), 0);
		EXPECT_TRUE(out.empty());
	}
}

TEST_F(SavedQueryTest, FindVolumeStatuses)
{
	// Index 0 is the unmounted volume, index 1 is V2, and index 2 gets a date but no capacity.
	BMessage message;
	message.AddInt32("creationDate", 3000);
	message.AddInt64("capacity", 333);
	message.AddInt32("creationDate", 2000);
	message.AddInt64("capacity", 222);
	message.AddInt32("creationDate", 1000);
	BVolume volume;
	// The two errors differ: this one means a complete entry whose volume is not mounted, while
	// B_ERROR means that the index holds no complete entry. A caller walking the indexes can tell
	// a volume to pass over from the end of the list.
	EXPECT_EQ(FindVolume(&volume, message, 0), B_DEV_BAD_DRIVE_NUM);
	EXPECT_EQ(FindVolume(&volume, message, 1), B_OK);
	EXPECT_EQ(volume._RootPath(), fFolder.Path() + "/v2");
	EXPECT_EQ(FindVolume(&volume, message, 2), B_ERROR) << "no capacity at index 2";
	EXPECT_EQ(FindVolume(&volume, BMessage(), 0), B_ERROR);
}

TEST_F(SavedQueryTest, QueryInAPlaylistIsExpandedWhenReached)
{
	entry_ref query = Query("name==\"*.mp3\" && size>0", nullptr);
	QuiboPlayList list;
	// The query goes in as it is; GetFirst() then reaches it and puts its two songs in its place,
	// as Items() shows.
	list.Add(query, false);
	quibo::SetAudioFileTest([](const entry_ref& ref) { return ref.name == "song.mp3"; });
	entry_ref found;
	ASSERT_TRUE(list.GetFirst(&found));
	EXPECT_EQ(found, fSong1);
	EXPECT_EQ(list.Items(), (Refs{fSong1, fSong2}));
}

// With the player's own audio test: an m3u written the way desktop players
// write one expands to its files in its order.
TEST(ForeignPlaylist, ExtendedM3uPlaysInOrder)
{
	TempFolder folder;
	folder.Write("Music/Album/01 First.wav", WavBytes());
	folder.Write("Music/Album/02 Second.wav", WavBytes());
	folder.Write("Other/03 Third.wav", WavBytes());
	folder.Write("Music/cover.jpg", "\xFF\xD8\xFF\xE0 not audio");
	// Only the first line ends in CR LF, so the two line ends are mixed in one file. The #EXTINF
	// lines are passed over as comments, and the relative names start from Music, the folder of
	// the list.
	std::string list = folder.Write("Music/mix.m3u8", "#EXTM3U\r\n"
	                                                  "#EXTINF:1,Artist - First\n"
	                                                  "Album/01 First.wav\n"
	                                                  "#EXTINF:1,Artist - Third\n" +
	                                                          folder.Path() +
	                                                          "/Other/03 Third.wav\n"
	                                                          "#EXTINF:-1,Cover\n"
	                                                          "cover.jpg\n"
	                                                          "#EXTINF:1,Artist - Second\n"
	                                                          "./Album/02 Second.wav\n");
	char cwd[PATH_MAX];
	ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);

	entry_ref ref;
	ASSERT_EQ(BEntry(list.c_str()).GetRef(&ref), B_OK);
	QuiboPlayList playlist;
	// The 4 includes cover.jpg, since adding takes the existing files a list names. The audio test
	// acts when GetFirst() and GetNext() step through the items, so only three names are played.
	EXPECT_EQ(playlist.Add(Refs{ref}, true), 4);
	std::vector<std::string> played;
	entry_ref current;
	bool found = playlist.GetFirst(&current);
	while (found) {
		played.push_back(current.name);
		found = playlist.GetNext(current, &current);
	}
	EXPECT_EQ(played, (std::vector<std::string>{"01 First.wav", "03 Third.wav", "02 Second.wav"}));
	EXPECT_EQ(Cwd(), cwd);
}

} // namespace
