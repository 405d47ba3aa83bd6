// QuiboSlave: the looper "QuiboKeyboard bouncer" that forwards commands to
// the player program, which the add-on knows only by its signature
// (QuiboCommands.h).
//
// Owned by QuiboFilter, which creates and runs it and asks it to quit; the
// looper then deletes itself. Everything that can wait (finding the player,
// sending to it without a time limit, launching it) happens on this
// looper's thread, so the input server's event thread never waits on the
// player. Its port holds 100 commands; posts beyond that fail at once.
#pragma once

#include "app/Looper.h"

class BMessage;

class QuiboSlave : public BLooper
{
public:
	QuiboSlave();
	~QuiboSlave() override;

	void MessageReceived(BMessage* message) override;

	// Sends the command to the running player, or launches the player with
	// the command in its launch message; a pause goes only to a running
	// player. Failures are dropped: the next key press tries again.
	void SendCommand(BMessage* message);

	// Whether the code is one of QuiboCommands::kUserCommands.
	static bool IsCommand(uint32 what);
};
