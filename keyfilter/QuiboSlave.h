// QuiboSlave: the looper "QuiboKeyboard bouncer" that forwards commands to
// the player program.
//
// Owned by QuiboFilter, which creates and runs it and asks it to quit; the
// looper then deletes itself. Everything that can wait (finding the player,
// sending to it without a time limit, launching it) happens on this
// looper's thread, so the input server's event thread never waits on the
// player. Its port holds 100 commands; posts beyond that fail at once.
#pragma once

#include "app/Looper.h"

class BMessage;

// The player program, known to the add-on only by its signature.
extern const char* const kPlayerSignature;
// The launch message: it carries the command under "msg".
extern const uint32 kLaunchCommand;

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

	// Whether the code is one of the commands of the key map.
	static bool IsCommand(uint32 what);
};
