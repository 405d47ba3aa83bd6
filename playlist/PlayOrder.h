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
// The order chooses where to look (a Target: the list's own order from the
// current file or an end, or a place drawn); the look itself, which
// examines the entry there as navigation does (QuiboPlayList), is the
// caller's: on the calling thread (Examining), or off it, with the answer
// later. A place whose entry is not audio has left the list, and one the
// storage cannot read counts as played in the round; then another is drawn.
//
// Owned by the application object, beside its playlist; used on its main
// thread only, no lock.
#pragma once

#include "QuiboPlayList.h"
#include "storage/EntryRef.h"

#include <functional>
#include <map>
#include <vector>

class PlayOrder
{
public:
	// The values are those of the saved state and the command's field.
	enum class Repeat : int32 { kOff = 0, kOne = 1, kList = 2 };

	// Where a step looks: in the list's order from current (kNext,
	// kPrevious) or from an end (kFirst, kLast), or at the place index (kAt).
	struct Target {
		QuiboPlayList::Where where = QuiboPlayList::Where::kFirst;
		entry_ref current;
		int32 index = 0;
	};
	using Then = std::function<void(bool found, const entry_ref& file)>;
	// Examines the target in the list and calls then with what it found,
	// at once or later.
	using Look = std::function<void(const Target& target, Then then)>;
	// The look that examines on the calling thread.
	static Look Examining(QuiboPlayList& list);

	Repeat RepeatMode() const { return fRepeat; }
	// Any value outside the three is off.
	void SetRepeat(Repeat repeat);
	// Off, list, one, off...
	Repeat NextRepeat() const;

	bool Shuffled() const { return fShuffle; }
	void SetShuffle(bool shuffle, const entry_ref& current);

	// The file after (forward) or before current, in the order the modes
	// ask for, without repeat-one (that is the end of a file's business);
	// then learns it, or that there is none (the end without repeat-list,
	// an empty list, or back before the first file played).
	void Step(QuiboPlayList& list, const entry_ref& current, bool forward, const Look& look,
	          const Then& then);
	// What follows the file that ended: itself with repeat-one, else what
	// Step(forward) gives.
	void Following(QuiboPlayList& list, const entry_ref& ended, const Look& look, const Then& then);

	// A file chosen outside the order (first, last, a new list) plays: in
	// shuffle mode a round starts over from it.
	void Restart(const entry_ref& current);

	// Inspection, for tests: what played in this round, in order, and
	// where 'prev' stands in it.
	const std::vector<entry_ref>& History() const { return fHistory; }
	size_t HistoryPlace() const { return fPlace; }

private:
	void StepShuffled(QuiboPlayList& list, const entry_ref& current, bool forward, const Look& look,
	                  const Then& then);
	// Draws an entry not played in this round (in a new round, not current
	// while another is left) and looks at it.
	void Draw(QuiboPlayList& list, const entry_ref& current, bool newRound, const Look& look,
	          const Then& then);
	bool Choose(const QuiboPlayList& list, const entry_ref& current, bool newRound,
	            int32* index) const;
	void Played(const entry_ref& file);

	Repeat fRepeat = Repeat::kOff;
	bool fShuffle = false;
	// Shuffle mode: the files in the order they played, fHistory[fPlace]
	// the current one, and how often each played (or was passed) in this
	// round.
	std::vector<entry_ref> fHistory;
	size_t fPlace = 0;
	std::map<entry_ref, size_t> fPlayed;
};
