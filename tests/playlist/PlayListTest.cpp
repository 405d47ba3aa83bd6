// QuiboPlayList: unexamined insertion, navigation that expands in place,
// removal, shuffling and cleaning.
#include "PlayListFixture.h"
#include "QuiboPlayList.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <unistd.h>

namespace
{

using Refs = std::vector<entry_ref>;

// Beside the audio files, P is a playlist file naming x and y, d is a folder, and missing has a
// reference but nothing on disk.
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
		// Ref takes a path relative to the test folder, so that folder's path and the slash after
		// it are cut off what MakeFolder returned.
		d = Ref(fFolder.MakeFolder("d").substr(fFolder.Path().size() + 1));
		missing = Ref("missing.wav");
	}

	static Refs Items(const QuiboPlayList& list) { return list.Items(); }

	entry_ref a, b, c, x, y, P, d, missing;
};

// A playlist file that navigation reaches is replaced by the entries it names, and the answer is
// one of those: x, the first, going forward, or y, the last, going backward. In the third case a
// stands at index 1 of [P, a, P]. Reaching index 2 removes the P at index 0, and x and y go in
// before the P that remains, giving [a, x, y, P].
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
	// added starts with c to show that GetNext appends to the caller's list and does not clear it.
	Refs added{c}, removed;
	ASSERT_TRUE(list.GetNext(a, &found, &added, &removed));
	EXPECT_EQ(added, (Refs{c, x, y}));
	EXPECT_EQ(removed, (Refs{P}));
}

// Every entry in order, GetFirst then GetNext (or GetLast then GetPrevious)
// until there is none; at most limit steps, so a list that loops fails
// instead of hanging.
Refs Walk(QuiboPlayList& list, bool forward, size_t limit = 100)
{
	Refs played;
	entry_ref current;
	bool found = forward ? list.GetFirst(&current) : list.GetLast(&current);
	while (found) {
		played.push_back(current);
		// Stopping here, before another step, leaves the list's position on the last entry played;
		// the shuffle test relies on that with a limit of 3.
		if (played.size() == limit)
			break;
		found = forward ? list.GetNext(current, &current) : list.GetPrevious(current, &current);
	}
	return played;
}

// The same walk in steps, as the application runs it: each look on a
// thread of its own, its answer applied on this one.
Refs WalkInSteps(QuiboPlayList& list, bool forward, size_t limit = 100)
{
	using Where = QuiboPlayList::Where;
	Refs played;
	entry_ref current;
	bool first = true;
	while (played.size() < limit) {
		QuiboPlayList::Navigation navigation;
		Where where = first ? (forward ? Where::kFirst : Where::kLast)
		                    : (forward ? Where::kNext : Where::kPrevious);
		if (!list.Begin(where, first ? nullptr : &current, &navigation))
			break;
		first = false;
		QuiboPlayList::Step step;
		do {
			QuiboPlayList::Look look;
			// The join ends the look before Apply takes its answer, so look needs no lock and the
			// list itself is used on this thread alone.
			std::thread([&] {
				look = QuiboPlayList::LookAt(navigation.Candidate(), navigation.Expanded());
			}).join();
			step = list.Apply(&navigation, std::move(look), &current);
		} while (step == QuiboPlayList::Step::kLookAgain);
		if (step != QuiboPlayList::Step::kFound)
			break;
		played.push_back(current);
	}
	return played;
}

// Navigation in one call and in steps leaves the same list and finds the
// same files, both ways: duplicates, nested playlist files, entries that
// are not audio, files deleted since they were added.
TEST_F(PlayListTest, NavigationInStepsEndsAsInOneCall)
{
	entry_ref Q = File("Q.m3u", "a.wav\nP.m3u\nb.wav\n");
	entry_ref R = File("R.m3u", "R.m3u\nc.wav\n");
	entry_ref text = File("notes.txt", "words");
	entry_ref gone = File("gone.wav");
	entry_ref goneList = File("gone.m3u", "x.wav\n");
	struct Case {
		const char* what;
		Refs list;
		bool forward;
		Refs played;
		Refs after;
	} cases[] = {
	        // Each navigation expands a playlist file once: each copy of P.
	        {"duplicates", {a, b, a, P, P}, true, {a, b, a, x, y, x, y}, {a, b, a, x, y, x, y}},
	        {"duplicates backward",
	         {a, b, a, P, P},
	         false,
	         {y, x, y, x, a, b, a},
	         {a, b, a, x, y, x, y}},
	        {"nested playlist files", {Q, c}, true, {a, x, y, b, c}, {a, x, y, b, c}},
	        {"nested backward", {c, Q}, false, {b, y, x, a, c}, {c, a, x, y, b}},
	        {"a playlist file naming itself", {R, a}, true, {c, a}, {c, a}},
	        {"not audio", {text, a, d, b, missing}, true, {a, b}, {a, b}},
	        {"not audio backward", {text, a, d, b, missing}, false, {b, a}, {a, b}},
	        {"deleted", {gone, a, goneList, b}, true, {a, b}, {a, b}},
	        {"deleted backward", {gone, a, goneList, b}, false, {b, a}, {a, b}},
	};
	// Deleted only now, after their references were taken and before a list is walked, so it is
	// navigation that finds them gone.
	unlink((fFolder.Path() + "/gone.wav").c_str());
	unlink((fFolder.Path() + "/gone.m3u").c_str());
	for (const Case& t : cases) {
		SCOPED_TRACE(t.what);
		QuiboPlayList inOneCall, inSteps;
		inOneCall.Add(t.list, false);
		inSteps.Add(t.list, false);
		EXPECT_EQ(Walk(inOneCall, t.forward), t.played);
		EXPECT_EQ(Items(inOneCall), t.after);
		EXPECT_EQ(WalkInSteps(inSteps, t.forward), t.played);
		EXPECT_EQ(Items(inSteps), t.after);
	}
}

// The list remembers which copy it handed out. Were c in [c, a, b, c] looked up by value each
// time, the c at index 3 would be taken for the one at index 0, a would follow, and the walk would
// run to its limit of 100. In the last case, going backward, the P at index 1 is removed while the
// end is expanded, so the two copies of a become neighbours and are played last: y, x, y, x, a, a.
TEST_F(PlayListTest, FilesListedTwicePlayTwiceAndTheEndIsReached)
{
	struct Case {
		const char* what;
		Refs list;
		Refs forward;
		Refs backward;
	} cases[] = {
	        {"K B C K", {c, a, b, c}, {c, a, b, c}, {c, b, a, c}},
	        {"B C K K", {a, b, c, c}, {a, b, c, c}, {c, c, b, a}},
	        {"a b a c", {a, b, a, c}, {a, b, a, c}, {c, a, b, a}},
	        {"all the same", {a, a, a}, {a, a, a}, {a, a, a}},
	        {"twice around a playlist file",
	         {a, b, a, P, c},
	         {a, b, a, x, y, c},
	         {c, y, x, a, b, a}},
	        {"a playlist file twice", {a, P, a, P}, {a, x, y, a, x, y}, {y, x, y, x, a, a}},
	};
	for (const Case& t : cases) {
		SCOPED_TRACE(t.what);
		QuiboPlayList forward;
		forward.Add(t.list, false);
		EXPECT_EQ(Walk(forward, true), t.forward);
		QuiboPlayList backward;
		backward.Add(t.list, false);
		EXPECT_EQ(Walk(backward, false), t.backward);
	}

	// A current reference the list did not hand out is found by value: its
	// first copy going forward, its last going backward.
	QuiboPlayList list;
	list.Add(Refs{a, b, a, c}, false);
	entry_ref found;
	ASSERT_TRUE(list.GetNext(a, &found));
	EXPECT_EQ(found, b);
	// The position is on b, not a, so the search from the end finds a at index 2, and b at index 1
	// comes before it.
	ASSERT_TRUE(list.GetPrevious(a, &found));
	EXPECT_EQ(found, b);
	ASSERT_TRUE(list.GetPrevious(b, &found)) << "b was handed out at its own place";
	EXPECT_EQ(found, a);
	EXPECT_FALSE(list.GetPrevious(a, &found)) << "and that a is the first entry";
}

TEST_F(PlayListTest, PositionFollowsItsEntryOrIsDropped)
{
	// Each case goes from b to the second a of [d, a, b, a, c], then changes
	// the list; GetNext of a then says where the position is.
	struct Case {
		const char* what;
		std::function<void(QuiboPlayList&)> change;
		entry_ref next;
	} cases[] = {
	        {"nothing changed", [](QuiboPlayList&) {}, c},
	        {"an entry before it removed", [&](QuiboPlayList& l) { l.Remove(b); }, c},
	        {"the first a removed", [&](QuiboPlayList& l) { l.Remove(a); }, c},
	        {"entries appended",
	         [&](QuiboPlayList& l) {
		         l.Add(Refs{x, y}, false);
	         },
	         c},
	        {"cleaned before it", [&](QuiboPlayList& l) { EXPECT_EQ(l.Clean(), 1); }, c},
	        {"emptied and refilled",
	         [&](QuiboPlayList& l) {
		         // The old position must not carry over: a is found at index 0 of the new list,
		         // and y follows.
		         l.Empty();
		         l.Add(Refs{a, y}, false);
	         },
	         y},
	};
	for (const Case& t : cases) {
		SCOPED_TRACE(t.what);
		QuiboPlayList list;
		// d stands first so that Clean has something to remove ahead of the position. GetNext puts
		// the position at index 3; after Clean it must be at 2, where c follows. Were it lost, the
		// search would stop at the first a, at index 0, and answer b.
		list.Add(Refs{d, a, b, a, c}, false);
		entry_ref found;
		ASSERT_TRUE(list.GetNext(b, &found));
		ASSERT_EQ(found, a);
		t.change(list);
		ASSERT_TRUE(list.GetNext(a, &found));
		EXPECT_EQ(found, t.next);
	}

	// The remembered entry itself removed: the position is dropped and a is
	// found by value again.
	QuiboPlayList list;
	list.Add(Refs{a, b, a, c}, false);
	entry_ref found;
	ASSERT_TRUE(list.GetFirst(&found));
	list.Remove(a);
	ASSERT_TRUE(list.GetNext(a, &found));
	EXPECT_EQ(found, c);
}

TEST_F(PlayListTest, PositionFollowsItsEntryThroughShuffle)
{
	// With three copies of a, a search by value could not tell which one the position is on.
	const Refs items{a, b, a, c, a, x};
	for (long seed = 0; seed < 32; seed++) {
		SCOPED_TRACE(seed);
		QuiboPlayList list;
		list.Add(items, false);
		EXPECT_EQ(Walk(list, true, 3), (Refs{a, b, a})) << "at the copy at index 2";
		// The same draws as Shuffle's, on the indices.
		srand48(seed);
		// order[i] becomes the index in items of the entry that Shuffle puts at i. This repeats
		// Shuffle's algorithm and its order of draws, so the two must change together.
		std::vector<size_t> order(items.size());
		for (size_t i = 0; i < order.size(); i++)
			order[i] = i;
		for (size_t i = 1; i < order.size(); i++)
			std::swap(order[i], order[size_t(lrand48()) % (i + 1)]);
		size_t moved = size_t(std::find(order.begin(), order.end(), 2) - order.begin());
		// Seeding again makes Shuffle draw the same numbers as the loop above.
		srand48(seed);
		list.Shuffle();
		entry_ref found;
		bool more = list.GetNext(a, &found);
		// When the copy lands at index 5, the last, nothing follows it and GetNext must fail.
		ASSERT_EQ(more, moved + 1 < items.size());
		if (more) {
			EXPECT_EQ(found, items[order[moved + 1]]);
		}
	}
}

TEST_F(PlayListTest, NoWrapAroundAndNothingChanges)
{
	QuiboPlayList list;
	list.Add(Refs{a, b, c}, false);
	// Starts as a known value, so a call that fails and still writes its result is noticed.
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

TEST_F(PlayListTest, PlaylistsNamingThemselvesEndWithTheirRealFiles)
{
	std::string thousand;
	for (int i = 0; i < 1000; i++)
		thousand += "loops.m3u\n";
	entry_ref loops = File("loops.m3u", thousand + "a.wav\n");
	entry_ref self = File("self.m3u", "self.m3u\n");
	entry_ref many = File("many.m3u", "many.m3u\nmany.m3u\nmany.m3u\n");
	entry_ref one = File("one.m3u", "two.m3u\n");
	File("two.m3u", "one.m3u\n");
	// Within one navigation a playlist file is read once, and further mentions of it are dropped.
	// GetFirst turns ring into [b, round, c]. GetNext then expands round to ring and a, and that
	// ring to b, round and c; the second round is dropped, leaving [b, b, c, a, c].
	entry_ref ring = File("ring.m3u", "b.wav\nround.m3u\nc.wav\n");
	File("round.m3u", "ring.m3u\na.wav\n");
	entry_ref linked = File("linked.m3u", "link.m3u\nlink.m3u\na.wav\n");
	// The link is a second name for linked.m3u. The expected count of 2, for linked.m3u and a.wav,
	// shows that the link is known as the same file without a test of its own.
	ASSERT_EQ(symlink("linked.m3u", (fFolder.Path() + "/link.m3u").c_str()), 0);
	struct Case {
		const char* what;
		Refs list;
		Refs played;
		// In GetFirst, of the playlist files and audio files it reaches.
		int audioTests;
	} cases[] = {
	        {"1,000 times itself, then a file", {loops}, {a}, 2},
	        {"itself", {self}, {}, 1},
	        {"itself three times", {many}, {}, 1},
	        {"each other", {one}, {}, 2},
	        // Read again by a later navigation, a ring yields its files once
	        // more; it still ends.
	        {"each other, with files", {ring}, {b, b, c, a, c}, 2},
	        {"itself through a link", {linked}, {a}, 2},
	        {"itself, beside other entries", {a, loops, b}, {a, a, b}, 1},
	};
	for (const Case& t : cases) {
		SCOPED_TRACE(t.what);
		QuiboPlayList list;
		list.Add(t.list, false);
		// Reset after Add and read before Walk, so the count covers GetFirst alone.
		fAudioTests = 0;
		auto start = std::chrono::steady_clock::now();
		entry_ref found;
		bool first = list.GetFirst(&found);
		EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
		EXPECT_EQ(fAudioTests, t.audioTests) << "each playlist file is read once";
		EXPECT_EQ(first, !t.played.empty());
		EXPECT_EQ(Walk(list, true), t.played);
		EXPECT_EQ(Items(list), t.played);
	}

	// Opened with the program: the one reference is examined at once.
	QuiboPlayList list;
	EXPECT_EQ(list.Add(Refs{loops}, true), 1);
	EXPECT_EQ(Items(list), (Refs{a}));
}

TEST_F(PlayListTest, AddWithAndWithoutExamining)
{
	// Examining reads one level of this file: missing is dropped, while P stays unexpanded and the
	// folder d is kept, though d added by itself is refused. That makes a, P, d and b, and with
	// the a given after the file the count is 5.
	entry_ref four = File("four.m3u", "a.wav\nP.m3u\nd\nmissing.wav\nb.wav\n");
	QuiboPlayList list;
	EXPECT_EQ(list.Add(missing, false), 1);
	EXPECT_EQ(list.Add(d, true), 0);
	EXPECT_EQ(Items(list), (Refs{missing}));
	Refs added{c};
	EXPECT_EQ(list.Add(Refs{four, a}, true, &added), 5);
	EXPECT_EQ(Items(list), (Refs{missing, a, P, d, b, a}));
	// With examining, the new entries go in front of the c already in added; without it, they go
	// behind, which puts missing last.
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
	// The list is [b, a, c]: the first a takes its one copy, the second finds none, and c goes
	// too, so the count is 2.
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

// Two entries need one draw, at i = 1: an even number picks index 0 and swaps, an odd one picks
// index 1 and leaves the order. The draw is looked at first, then the seed is set again for
// Shuffle.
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
	// The draws continue from the last seed above, so each run gives the same order and this does
	// not depend on luck.
	EXPECT_NE(shuffled, many);
	std::sort(shuffled.begin(), shuffled.end());
	std::sort(many.begin(), many.end());
	EXPECT_EQ(shuffled, many);
}

} // namespace
