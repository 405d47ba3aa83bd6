// PlayerState: the application's own copy of the player's state, so that
// its commands and its idle check decide without asking the player.
//
// The player reports every change of its status or file to its watchers
// ('stan', PlayerProtocol.h), and answers each request the application
// posts with the status it left; the answer comes back by the same way as
// the reports, in the player's order. The copy is the status of
// the latest report or answer, with the effect of each request posted since
// that no answer has yet confirmed. So a command issued a moment ago counts
// before the player has even seen it.
//
// A report may come from the middle of the requests in flight; their
// effects are applied to it again. They are: eject, empty; load and play,
// playing; play, paused to playing; pause, playing to paused. Every chain
// of them gives the same status when applied twice, so a report from
// anywhere in the chain still ends where the chain leads. What the player
// decides alone (a file that ends, a load that fails) shows in the copy
// when its report, or the next answer, comes.
//
// Plain data of the application's thread.
#pragma once

#include "PlayerProtocol.h"
#include "storage/EntryRef.h"

#include <deque>

class BMessage;

class PlayerState
{
public:
	enum class Request : uint8 { kLoadAndPlay, kLoadPaused, kPlay, kPause, kEject };

	// The status the player has, or will have once it has handled what it
	// was asked: kPlaying, kPaused or kEmpty.
	uint32 Status() const;
	// The file and load tag of the latest report (none without a file).
	const entry_ref& File() const { return fFile; }
	int64 LoadTag() const { return fLoadTag; }
	// Requests that no answer has confirmed yet; how many were ever
	// made, and how many of those are confirmed (in the order made).
	size_t Unconfirmed() const { return fUnconfirmed.size(); }
	uint64 Made() const { return fConfirmed + fUnconfirmed.size(); }
	uint64 Confirmed() const { return fConfirmed; }

	// A request was posted to the player.
	void Requested(Request request);
	// A 'stan' report; one without a status (none of the player's) is
	// ignored.
	void Reported(const BMessage& report);
	// The answer to the oldest request in flight: the status the player
	// had once it had handled it.
	void Answered(uint32 status);

private:
	static uint32 Apply(Request request, uint32 status);

	uint32 fKnown = PlayerProtocol::kEmpty;
	entry_ref fFile;
	int64 fLoadTag = 0;
	std::deque<Request> fUnconfirmed;
	uint64 fConfirmed = 0;
};
