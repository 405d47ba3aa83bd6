// Relay: a looper that passes every message on to one target, in order,
// through a queue that never fills, so that whoever posts to it never waits.
//
// The application has two. "player reports" takes the player's reports and
// the answers to the application's requests to the application: the player
// sends without a time limit, so were it to send straight to the
// application, a burst of commands that fills the application's queue would
// hold the player. "player requests" takes the application's requests to
// the player: while the player's looper is held up (a file opening on a
// stalled share), they wait here in order, not in the application's thread,
// and reach the player when it is free. The relay waits for room in its
// target's queue itself, which stops nobody.
//
// A message passed on keeps its reply path. A reply that reaches the relay
// (the answer to a request passed on with the relay as its reply target)
// goes on as a kRelayedReply with its fields, its code in kReplyCodeField, so that the
// target cannot take it for a command of the same code.
// Made and started by the application, quit by it; its own thread only.
#pragma once

#include "app/Looper.h"
#include "app/Messenger.h"

class Relay : public BLooper
{
public:
	static constexpr uint32 kRelayedReply = FourCC("rrpl");
	static constexpr const char* kReplyCodeField = "code";

	Relay(const char* name, const BMessenger& target);

	void MessageReceived(BMessage* message) override;

private:
	BMessenger fTarget;
};
