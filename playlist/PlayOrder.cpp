#include "PlayOrder.h"

#include <cstdlib>

using Where = QuiboPlayList::Where;

PlayOrder::Look PlayOrder::Examining(QuiboPlayList& list)
{
	return [&list](const Target& target, const Then& then) {
		entry_ref file;
		bool found = false;
		switch (target.where) {
		case Where::kFirst:
			found = list.GetFirst(&file);
			break;
		case Where::kLast:
			found = list.GetLast(&file);
			break;
		case Where::kNext:
			found = list.GetNext(target.current, &file);
			break;
		case Where::kPrevious:
			found = list.GetPrevious(target.current, &file);
			break;
		case Where::kAt:
			found = list.GetAt(target.index, &file);
			break;
		}
		then(found, file);
	};
}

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

void PlayOrder::Following(QuiboPlayList& list, const entry_ref& ended, const Look& look,
                          const Then& then)
{
	if (fRepeat == Repeat::kOne && list.ContainsFile(ended)) {
		then(true, ended);
		return;
	}
	Step(list, ended, true, look, then);
}

void PlayOrder::Step(QuiboPlayList& list, const entry_ref& current, bool forward, const Look& look,
                     const Then& then)
{
	if (fShuffle) {
		StepShuffled(list, current, forward, look, then);
		return;
	}
	Target target;
	target.where = forward ? Where::kNext : Where::kPrevious;
	target.current = current;
	// The end of the list, or a current file that left it: with repeat-list
	// the other end follows.
	look(target, [this, forward, look, then](bool found, const entry_ref& file) {
		if (found || fRepeat != Repeat::kList) {
			then(found, file);
			return;
		}
		Target end;
		end.where = forward ? Where::kFirst : Where::kLast;
		look(end, then);
	});
}

void PlayOrder::StepShuffled(QuiboPlayList& list, const entry_ref& current, bool forward,
                             const Look& look, const Then& then)
{
	if (fHistory.empty() || fHistory[fPlace] != current) {
		// Chosen outside the order: the round starts over from it.
		fHistory.clear();
		fPlayed.clear();
		fPlace = 0;
		if (list.ContainsFile(current))
			Played(current);
	}
	// Back, or forward again, through what played, past what has left the
	// list since.
	if (!forward) {
		for (size_t place = fPlace; place-- > 0;) {
			if (list.ContainsFile(fHistory[place])) {
				fPlace = place;
				then(true, fHistory[place]);
				return;
			}
		}
		then(false, entry_ref());
		return;
	}
	for (size_t place = fPlace + 1; place < fHistory.size(); place++) {
		if (list.ContainsFile(fHistory[place])) {
			fPlace = place;
			then(true, fHistory[place]);
			return;
		}
	}
	Draw(list, current, false, look, then);
}

void PlayOrder::Draw(QuiboPlayList& list, const entry_ref& current, bool newRound, const Look& look,
                     const Then& then)
{
	Target target;
	target.where = Where::kAt;
	if (!Choose(list, current, newRound, &target.index)) {
		if (newRound || fRepeat != Repeat::kList || list.CountItems() == 0) {
			then(false, entry_ref());
			return;
		}
		fPlayed.clear();
		Draw(list, current, true, look, then);
		return;
	}
	const entry_ref drawn = list.Items()[size_t(target.index)];
	const int32 count = list.CountItems();
	look(target, [this, &list, current, newRound, look, then, drawn, count](bool found,
	                                                                        const entry_ref& file) {
		if (found) {
			Played(file);
			then(true, file);
			return;
		}
		// Not audio: it left the list. Kept unread, or past the bounds of
		// an expansion: passed in this round.
		if (list.CountItems() >= count)
			fPlayed[drawn]++;
		Draw(list, current, newRound, look, then);
	});
}

bool PlayOrder::Choose(const QuiboPlayList& list, const entry_ref& current, bool newRound,
                       int32* index) const
{
	// The entries not played in this round: each played file counts off
	// one of the entries that name it. A new round does not begin with the
	// file that ended the last while there is another.
	for (int pass = newRound && list.ContainsFile(current) ? 0 : 1; pass < 2; pass++) {
		std::map<entry_ref, size_t> counted = fPlayed;
		if (pass == 0)
			counted[current]++;
		std::vector<int32> left;
		const std::vector<entry_ref>& items = list.Items();
		for (size_t at = 0; at < items.size(); at++) {
			auto played = counted.find(items[at]);
			if (played != counted.end() && played->second > 0) {
				played->second--;
				continue;
			}
			left.push_back(int32(at));
		}
		if (!left.empty()) {
			*index = left[size_t(lrand48()) % left.size()];
			return true;
		}
	}
	return false;
}

void PlayOrder::Played(const entry_ref& file)
{
	if (!fHistory.empty())
		fHistory.resize(fPlace + 1);
	fHistory.push_back(file);
	fPlace = fHistory.size() - 1;
	fPlayed[file]++;
}
