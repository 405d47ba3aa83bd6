#include "Relay.h"

#include "app/Message.h"

namespace
{

// Far more than any number of messages in flight: each command causes at
// most a few, and the target takes them in order.
const int32 kRelayCapacity = 1 << 20;

} // namespace

Relay::Relay(const char* name, const BMessenger& target)
    : BLooper(name, B_NORMAL_PRIORITY, kRelayCapacity), fTarget(target)
{
}

void Relay::MessageReceived(BMessage* message)
{
	if (message->IsReply()) {
		// With the answer's fields: a seek's answer says where it went.
		BMessage relayed(*message);
		relayed.what = kRelayedReply;
		relayed.AddInt32(kReplyCodeField, int32(message->what));
		fTarget.SendMessage(&relayed);
		return;
	}
	fTarget._Forward(message);
}
