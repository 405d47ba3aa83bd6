// QuiboPlayList: unexamined insertion, navigation that expands in place,
// removal, shuffling and cleaning.
#include "PlayListFixture.h"
#include "QuiboPlayList.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace
{

using Refs = std::vector<entry_ref>;

class PlayListTest : public PlayListFixture
{
protected:
	void SetUp() override
	{
		PlayListFixture::SetUp();
		a = File("a.wav");
		b = File("b.wav");
		c = File("c.wav");
		x = File("x.wav");
		y = File("y.wav");
		P = File("P.m3u", "x.wav\ny.wav\n");
		d = Ref(fFolder.MakeFolder("d").substr(fFolder.Path().size() + 1));
		missing = Ref("missing.wav");
	}

	static Refs Items(const QuiboPlayList& list) { return list.Items(); }

	entry_ref a, b, c, x, y, P, d, missing;
};

TEST_F(PlayListTest, NavigationExpandsPlaylistFilesInPlace)
{
	struct Case {
		const char* what;
		Refs list;
		bool forward;
		entry_ref current;
		entry_ref expected;
		Refs after;
	} cases[] = {
	        {"next into P", {a, P, c}, true, a, x, {a, x, y, c}},
	        {"previous into P", {a, P, c}, false, c, y, {a, x, y, c}},
	        {"next erases the earlier copy", {P, a, P}, true, a, x, {a, x, y, P}},
	        {"previous skips what is not audio", {a, d, missing, c}, false, c, a, {a, c}},
	};
	for (const Case& t : cases) {
		SCOPED_TRACE(t.what);
		QuiboPlayList list;
		list.Add(t.list, false);
		entry_ref found;
		Refs added, removed;
		ASSERT_TRUE(t.forward ? list.GetNext(t.current, &found, &added, &removed)
		                      : list.GetPrevious(t.current, &found, &added, &removed));
		EXPECT_EQ(found, t.expected);
		EXPECT_EQ(Items(list), t.after);
	}

	QuiboPlayList list;
	list.Add(Refs{a, P, c}, false);
	entry_ref found;
	Refs added{c}, removed;
	ASSERT_TRUE(list.GetNext(a, &found, &added, &removed));
	EXPECT_EQ(added, (Refs{c, x, y}));
	EXPECT_EQ(removed, (Refs{P}));
}

TEST_F(PlayListTest, DuplicatesAreFoundFirstForwardLastBackward)
{
	QuiboPlayList list;
	list.Add(Refs{a, b, a, c}, false);
	entry_ref current = a;
	for (const entry_ref& expected : {b, a, b, a, b}) {
		entry_ref found;
		ASSERT_TRUE(list.GetNext(current, &found));
		EXPECT_EQ(found, expected);
		current = found;
	}
	entry_ref found;
	ASSERT_TRUE(list.GetPrevious(a, &found));
	EXPECT_EQ(found, b);
}

TEST_F(PlayListTest, NoWrapAroundAndNothingChanges)
{
	QuiboPlayList list;
	list.Add(Refs{a, b, c}, false);
	entry_ref untouched = missing;
	struct Case {
		bool forward;
		entry_ref current;
	} cases[] = {{true, c}, {false, a}, {true, x}, {false, x}};
	for (const Case& t : cases) {
		EXPECT_FALSE(t.forward ? list.GetNext(t.current, &untouched)
		                       : list.GetPrevious(t.current, &untouched));
		EXPECT_EQ(untouched, missing);
		EXPECT_EQ(Items(list), (Refs{a, b, c}));
	}

	QuiboPlayList one;
	one.Add(a, false);
	EXPECT_FALSE(one.GetNext(a, &untouched));
	EXPECT_FALSE(one.GetPrevious(a, &untouched));
	one.Shuffle();
	EXPECT_EQ(Items(one), (Refs{a}));

	QuiboPlayList empty;
	EXPECT_FALSE(empty.GetFirst(&untouched));
	EXPECT_FALSE(empty.GetLast(&untouched));
	EXPECT_FALSE(empty.GetNext(a, &untouched));
	EXPECT_FALSE(empty.GetPrevious(a, &untouched));
	EXPECT_EQ(untouched, missing);
	EXPECT_EQ(empty.Empty(), 0);
	EXPECT_EQ(empty.Clean(), 0);
	empty.Shuffle();
	EXPECT_FALSE(empty.ContainsFile(a));
	EXPECT_EQ(empty.ItemAt(0), nullptr);
}

TEST_F(PlayListTest, EntriesThatLeadToNoAudioAreConsumed)
{
	entry_ref emptyList = File("empty.m3u", "\n");
	QuiboPlayList list;
	list.Add(Refs{d, missing, emptyList}, false);
	Refs removed;
	entry_ref found;
	EXPECT_FALSE(list.GetFirst(&found, nullptr, &removed));
	EXPECT_EQ(list.CountItems(), 0);
	EXPECT_EQ(removed, (Refs{d, missing, emptyList}));

	list.Add(Refs{a, P}, false);
	ASSERT_TRUE(list.GetLast(&found));
	EXPECT_EQ(found, y);
	EXPECT_EQ(Items(list), (Refs{a, x, y}));
}

TEST_F(PlayListTest, PlaylistsNamingThemselvesEnd)
{
	entry_ref self = File("self.m3u", "self.m3u\n");
	entry_ref many = File("many.m3u", "many.m3u\nmany.m3u\nmany.m3u\n");
	entry_ref one = File("one.m3u", "two.m3u\n");
	entry_ref two = File("two.m3u", "one.m3u\n");
	entry_ref withAudio = File("with.m3u", "with.m3u\na.wav\n");
	struct Case {
		const char* what;
		Refs list;
		bool found;
	} cases[] = {
	        {"itself", {self}, false},
	        {"itself three times", {many}, false},
	        {"each other", {one}, false},
	        {"itself and an audio file", {withAudio}, true},
	};
	for (const Case& t : cases) {
		SCOPED_TRACE(t.what);
		QuiboPlayList list;
		list.Add(t.list, false);
		auto start = std::chrono::steady_clock::now();
		entry_ref found;
		EXPECT_EQ(list.GetFirst(&found), t.found);
		EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
		if (t.found) {
			EXPECT_EQ(found, a);
		}
		EXPECT_LE(list.CountItems(), 3 * QuiboPlayList::kMaxExpansions + 3);
	}
}

TEST_F(PlayListTest, AddWithAndWithoutExamining)
{
	entry_ref four = File("four.m3u", "a.wav\nP.m3u\nd\nmissing.wav\nb.wav\n");
	QuiboPlayList list;
	EXPECT_EQ(list.Add(missing, false), 1);
	EXPECT_EQ(list.Add(d, true), 0);
	EXPECT_EQ(Items(list), (Refs{missing}));
	Refs added{c};
	EXPECT_EQ(list.Add(Refs{four, a}, true, &added), 5);
	EXPECT_EQ(Items(list), (Refs{missing, a, P, d, b, a}));
	EXPECT_EQ(added, (Refs{a, P, d, b, a, c}));
	EXPECT_EQ(list.Add(Refs{x, missing}, false, &added), 2);
	EXPECT_EQ(added.back(), missing);
	EXPECT_EQ(*list.ItemAt(6), x);
}

TEST_F(PlayListTest, RemoveEmptyAndClean)
{
	QuiboPlayList list;
	list.Add(Refs{a, b, a, c}, false);
	Refs removed;
	EXPECT_EQ(list.Remove(a, &removed), 1);
	EXPECT_EQ(Items(list), (Refs{b, a, c}));
	EXPECT_EQ(list.Remove(x, &removed), 0);
	EXPECT_EQ(removed, (Refs{a}));
	EXPECT_EQ(list.Remove(Refs{a, a, c}, &removed), 2);
	EXPECT_EQ(Items(list), (Refs{b}));
	EXPECT_TRUE(list.ContainsFile(b));
	EXPECT_FALSE(list.ContainsFile(a));

	list.Add(Refs{d, P}, false);
	removed.clear();
	EXPECT_EQ(list.Empty(&removed), 3);
	EXPECT_EQ(removed, (Refs{b, d, P}));
	EXPECT_EQ(list.CountItems(), 0);

	list.Add(Refs{a, d, P}, false);
	removed.clear();
	EXPECT_EQ(list.Clean(&removed), 1);
	EXPECT_EQ(Items(list), (Refs{a, P}));
	EXPECT_EQ(removed, (Refs{d}));
}

TEST_F(PlayListTest, ShuffleOfTwoExchangesOnAnEvenDraw)
{
	for (long seed = 0; seed < 32; seed++) {
		srand48(seed);
		bool even = lrand48() % 2 == 0;
		srand48(seed);
		QuiboPlayList list;
		list.Add(Refs{a, b}, false);
		list.Shuffle();
		EXPECT_EQ(Items(list), even ? (Refs{b, a}) : (Refs{a, b})) << seed;
	}
	Refs many;
	for (int i = 0; i < 500; i++)
		many.push_back(entry_ref(1, 2, std::to_string(i).c_str()));
	QuiboPlayList list;
	list.Add(many, false);
	list.Shuffle();
	Refs shuffled = Items(list);
	EXPECT_NE(shuffled, many);
	std::sort(shuffled.begin(), shuffled.end());
	std::sort(many.begin(), many.end());
	EXPECT_EQ(shuffled, many);
}

} // namespace
