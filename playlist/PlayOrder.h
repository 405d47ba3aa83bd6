// PlayOrder: the playlist's repeat and shuffle modes, and the order that
// shuffle plays in.
//
// Repeat is off, one file (the file that ends plays again) or the list (at
// its end the first file follows; in shuffle mode a new round begins).
// In shuffle mode the next file is drawn at random (lrand48) from the
// entries of the list that have not played in this round: an entry that
// stands twice plays twice, and a round ends when every entry has played.
// What played is kept in order, so that 'prev' goes back through it and
// 'next' then forward again before anything new is drawn. Turning shuffle
// on starts a round with the current file as played; turning it off drops
// the round, and the list goes on in its own order from the current file.
//
// The choice is of a place in the list; the playlist examines the entry
// there (QuiboPlayList::GetAt), so a playlist file drawn is expanded in
// place and its first audio file plays.
//
// Owned by the application object, beside its playlist; used on its main
// thread only, no lock.
#pragma once

#include "storage/EntryRef.h"

#include <map>
#include <vector>

class QuiboPlayList;

class PlayOrder
{
public:
	// The values are those of the saved state and the command's field.
	enum class Repeat : int32 { kOff = 0, kOne = 1, kList = 2 };

	Repeat RepeatMode() const { return fRepeat; }
	// Any value outside the three is off.
	void SetRepeat(Repeat repeat);
	// Off, list, one, off...
	Repeat NextRepeat() const;

	bool Shuffled() const { return fShuffle; }
	void SetShuffle(bool shuffle, const entry_ref& current);

	// The file after (forward) or before current, in the order the modes
	// ask for, without repeat-one (that is the end of a file's business).
	// The list examines what it hands out; false when there is none (the
	// end without repeat-list, an empty list, or back before the first
	// file played).
	bool Step(QuiboPlayList& list, const entry_ref& current, bool forward, entry_ref* file);
	// What follows the file that ended: itself with repeat-one, else what
	// Step(forward) gives.
	bool Following(QuiboPlayList& list, const entry_ref& ended, entry_ref* file);

	// A file chosen outside the order (first, last, a new list) plays: in
	// shuffle mode a round starts over from it.
	void Restart(const entry_ref& current);

	// Inspection, for tests: what played in this round, in order, and
	// where 'prev' stands in it.
	const std::vector<entry_ref>& History() const { return fHistory; }
	size_t HistoryPlace() const { return fPlace; }

private:
	bool StepShuffled(QuiboPlayList& list, const entry_ref& current, bool forward, entry_ref* file);
	// Draws an entry not played in this round; false when every one has.
	bool Draw(QuiboPlayList& list, entry_ref* file);
	void Played(const entry_ref& file);

	Repeat fRepeat = Repeat::kOff;
	bool fShuffle = false;
	// Shuffle mode: the files in the order they played, fHistory[fPlace]
	// the current one, and how often each played in this round.
	std::vector<entry_ref> fHistory;
	size_t fPlace = 0;
	std::map<entry_ref, size_t> fPlayed;
};
