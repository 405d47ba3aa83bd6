#include "PlayOrder.h"

#include "QuiboPlayList.h"

#include <cstdlib>

void PlayOrder::SetRepeat(Repeat repeat)
{
	fRepeat = repeat == Repeat::kOne || repeat == Repeat::kList ? repeat : Repeat::kOff;
}

PlayOrder::Repeat PlayOrder::NextRepeat() const
{
	switch (fRepeat) {
	case Repeat::kOff:
		return Repeat::kList;
	case Repeat::kList:
		return Repeat::kOne;
	case Repeat::kOne:
		break;
	}
	return Repeat::kOff;
}

void PlayOrder::SetShuffle(bool shuffle, const entry_ref& current)
{
	if (shuffle == fShuffle)
		return;
	fShuffle = shuffle;
	fHistory.clear();
	fPlayed.clear();
	fPlace = 0;
	if (shuffle && !current.name.empty())
		Played(current);
}

void PlayOrder::Restart(const entry_ref& current)
{
	if (!fShuffle)
		return;
	fHistory.clear();
	fPlayed.clear();
	fPlace = 0;
	Played(current);
}

bool PlayOrder::Following(QuiboPlayList& list, const entry_ref& ended, entry_ref* file)
{
	if (fRepeat == Repeat::kOne && list.ContainsFile(ended)) {
		*file = ended;
		return true;
	}
	return Step(list, ended, true, file);
}

bool PlayOrder::Step(QuiboPlayList& list, const entry_ref& current, bool forward, entry_ref* file)
{
	if (fShuffle)
		return StepShuffled(list, current, forward, file);
	if (forward ? list.GetNext(current, file) : list.GetPrevious(current, file))
		return true;
	// The end of the list, or a current file that left it: with repeat-list
	// the other end follows.
	if (fRepeat != Repeat::kList)
		return false;
	return forward ? list.GetFirst(file) : list.GetLast(file);
}

bool PlayOrder::StepShuffled(QuiboPlayList& list, const entry_ref& current, bool forward,
                             entry_ref* file)
{
	if (fHistory.empty() || fHistory[fPlace] != current) {
		// Chosen outside the order: the round starts over from it.
		fHistory.clear();
		fPlayed.clear();
		fPlace = 0;
		if (list.ContainsFile(current))
			Played(current);
	}
	if (!forward) {
		// Back through what played, past what has left the list since.
		for (size_t place = fPlace; place-- > 0;) {
			if (list.ContainsFile(fHistory[place])) {
				fPlace = place;
				*file = fHistory[place];
				return true;
			}
		}
		return false;
	}
	for (size_t place = fPlace + 1; place < fHistory.size(); place++) {
		if (list.ContainsFile(fHistory[place])) {
			fPlace = place;
			*file = fHistory[place];
			return true;
		}
	}
	if (Draw(list, file)) {
		Played(*file);
		return true;
	}
	if (fRepeat != Repeat::kList)
		return false;
	// A new round, which does not begin with the file that ended the last
	// one while there is another.
	fPlayed.clear();
	const bool counted = list.ContainsFile(current) && list.CountItems() > 1;
	if (counted)
		fPlayed[current] = 1;
	const bool drawn = Draw(list, file);
	if (counted)
		fPlayed.erase(current);
	if (drawn)
		Played(*file);
	return drawn;
}

bool PlayOrder::Draw(QuiboPlayList& list, entry_ref* file)
{
	for (;;) {
		// The entries not played in this round: each played file counts
		// off one of the entries that name it.
		std::map<entry_ref, size_t> counted = fPlayed;
		std::vector<int32> left;
		const std::vector<entry_ref>& items = list.Items();
		for (size_t index = 0; index < items.size(); index++) {
			auto played = counted.find(items[index]);
			if (played != counted.end() && played->second > 0) {
				played->second--;
				continue;
			}
			left.push_back(int32(index));
		}
		if (left.empty())
			return false;
		const int32 count = list.CountItems();
		if (list.GetAt(left[size_t(lrand48()) % left.size()], file))
			return true;
		// What was drawn was not audio and left the list: draw again. A
		// list that did not shrink met the expansion's bounds.
		if (list.CountItems() >= count)
			return false;
	}
}

void PlayOrder::Played(const entry_ref& file)
{
	if (!fHistory.empty())
		fHistory.resize(fPlace + 1);
	fHistory.push_back(file);
	fPlace = fHistory.size() - 1;
	fPlayed[file]++;
}
