// Platform internal: where the answer to a delivered message goes.
//
// A message that a sender waits on (locally or over a socket) carries one;
// the first SendReply wins, later ones get B_DUPLICATE_REPLY, and the owning
// message answers B_NO_REPLY when it dies unanswered. Thread-safe.
#pragma once

#include "kernel/Errors.h"

#include <atomic>

class BMessage;

namespace quibo
{

class ReplyTarget
{
public:
	virtual ~ReplyTarget() = default;

	// Whether a sender blocks on the answer.
	virtual bool IsWaiting() const = 0;
	bool Replied() const { return fReplied.load(); }

	status_t Reply(BMessage* reply, bigtime_t timeout);
	// The message that carried the obligation is gone unanswered.
	void Abandon();
	// Marks the obligation met without sending anything (the transport
	// answered for it); false when it was met already.
	bool MarkAnswered() { return !fReplied.exchange(true); }

protected:
	virtual status_t DeliverReply(BMessage* reply, bigtime_t timeout) = 0;

private:
	std::atomic<bool> fReplied{false};
};

} // namespace quibo
