// The repeat and shuffle modes' order over a real playlist of files on disk.
#include "PlayOrder.h"

#include "PlayListFixture.h"
#include "QuiboPlayList.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace
{

using Repeat = PlayOrder::Repeat;

class PlayOrderTest : public PlayListFixture
{
protected:
	std::vector<entry_ref> Files(int count)
	{
		std::vector<entry_ref> refs;
		for (int i = 0; i < count; i++)
			refs.push_back(File("f" + std::to_string(i) + ".wav"));
		fList.Add(refs, false);
		return refs;
	}

	// Steps on from current until the order ends, at most limit times.
	std::vector<entry_ref> PlayOn(entry_ref current, size_t limit)
	{
		std::vector<entry_ref> played;
		entry_ref next;
		while (played.size() < limit && Step(current, true, &next)) {
			played.push_back(next);
			current = next;
		}
		return played;
	}

	// A step of the order, looked at on this thread.
	bool Step(const entry_ref& current, bool forward, entry_ref* file)
	{
		bool found = false;
		fOrder.Step(fList, current, forward, PlayOrder::Examining(fList),
		            [&](bool was, const entry_ref& it) {
			            found = was;
			            *file = it;
		            });
		return found;
	}

	bool Following(const entry_ref& ended, entry_ref* file)
	{
		bool found = false;
		fOrder.Following(fList, ended, PlayOrder::Examining(fList),
		                 [&](bool was, const entry_ref& it) {
			                 found = was;
			                 *file = it;
		                 });
		return found;
	}

	QuiboPlayList fList;
	PlayOrder fOrder;
};

// Repeat steps off, list, one; the list's ends follow each other only with
// repeat-list; repeat-one plays the file that ended again, and stepping by
// hand still moves on.
TEST_F(PlayOrderTest, RepeatModesAtTheListsEnds)
{
	const std::vector<entry_ref> refs = Files(3);
	EXPECT_EQ(fOrder.RepeatMode(), Repeat::kOff);
	entry_ref file;
	EXPECT_FALSE(Step(refs[2], true, &file));
	EXPECT_FALSE(Step(refs[0], false, &file));
	EXPECT_FALSE(Following(refs[2], &file));

	fOrder.SetRepeat(fOrder.NextRepeat());
	EXPECT_EQ(fOrder.RepeatMode(), Repeat::kList);
	ASSERT_TRUE(Following(refs[2], &file));
	EXPECT_EQ(file, refs[0]);
	ASSERT_TRUE(Step(refs[0], false, &file));
	EXPECT_EQ(file, refs[2]);
	ASSERT_TRUE(Following(refs[0], &file));
	EXPECT_EQ(file, refs[1]);

	fOrder.SetRepeat(fOrder.NextRepeat());
	EXPECT_EQ(fOrder.RepeatMode(), Repeat::kOne);
	ASSERT_TRUE(Following(refs[2], &file));
	EXPECT_EQ(file, refs[2]);
	ASSERT_TRUE(Step(refs[1], true, &file));
	EXPECT_EQ(file, refs[2]);
	EXPECT_FALSE(Step(refs[2], true, &file));

	fOrder.SetRepeat(fOrder.NextRepeat());
	EXPECT_EQ(fOrder.RepeatMode(), Repeat::kOff);
	fOrder.SetRepeat(Repeat(7));
	EXPECT_EQ(fOrder.RepeatMode(), Repeat::kOff);
}

// A round of shuffle plays every entry once, the current one first; 'prev'
// goes back through it in the order played, 'next' forward again, and the
// round ends (without repeat) or starts over (with repeat-list).
TEST_F(PlayOrderTest, ShuffleCoversEveryEntryOnceAndGoesBack)
{
	srand48(26);
	const std::vector<entry_ref> refs = Files(12);
	fOrder.SetShuffle(true, refs[5]);
	std::vector<entry_ref> round = PlayOn(refs[5], 100);
	ASSERT_EQ(round.size(), 11u);
	round.insert(round.begin(), refs[5]);
	EXPECT_EQ(std::set<entry_ref>(round.begin(), round.end()).size(), 12u);
	EXPECT_NE(round, refs) << "shuffled into the list's own order";

	entry_ref file;
	entry_ref current = round.back();
	for (size_t back = round.size() - 1; back-- > 0;) {
		ASSERT_TRUE(Step(current, false, &file));
		EXPECT_EQ(file, round[back]);
		current = file;
	}
	EXPECT_FALSE(Step(current, false, &file));
	for (size_t on = 1; on < 4; on++) {
		ASSERT_TRUE(Step(current, true, &file));
		EXPECT_EQ(file, round[on]);
		current = file;
	}

	// With repeat-list: forward through what played, then a whole new
	// round that does not begin with the file that ended the last.
	fOrder.SetRepeat(Repeat::kList);
	const std::vector<entry_ref> again = PlayOn(current, 20);
	ASSERT_EQ(again.size(), 20u);
	EXPECT_EQ(std::vector<entry_ref>(again.begin(), again.begin() + 8),
	          std::vector<entry_ref>(round.begin() + 4, round.end()));
	EXPECT_NE(again[8], round.back());
	EXPECT_EQ(std::set<entry_ref>(again.begin() + 8, again.end()).size(), 12u);
}

// Turning shuffle off keeps the current file and the list goes on in its
// order from it; an entry that stands twice plays twice in a round; an
// entry drawn that is not audio leaves the list and counts for nothing.
TEST_F(PlayOrderTest, ShuffleOffGoesOnInListOrderAndDuplicatesPlayTwice)
{
	srand48(1);
	std::vector<entry_ref> refs = Files(4);
	fList.Add(refs[1], false);
	const entry_ref text = File("notes.txt", "text");
	fList.Add(text, false);
	fOrder.SetShuffle(true, refs[0]);
	std::vector<entry_ref> round = PlayOn(refs[0], 100);
	EXPECT_EQ(round.size(), 4u);
	EXPECT_EQ(std::count(round.begin(), round.end(), refs[1]), 2);
	EXPECT_FALSE(fList.ContainsFile(text));

	const entry_ref current = round[1];
	fOrder.SetShuffle(false, current);
	EXPECT_TRUE(fOrder.History().empty());
	entry_ref file;
	const auto at = std::find(fList.Items().begin(), fList.Items().end(), current);
	ASSERT_TRUE(Step(current, true, &file));
	EXPECT_EQ(file, *(at + 1));
}

} // namespace
