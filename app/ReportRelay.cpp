#include "ReportRelay.h"

#include "app/Message.h"

namespace
{

// Far more than any number of reports in flight: each command causes at
// most a few, and the application takes them in order.
const int32 kRelayCapacity = 1 << 20;

} // namespace

ReportRelay::ReportRelay(const BMessenger& target)
    : BLooper("player reports", B_NORMAL_PRIORITY, kRelayCapacity), fTarget(target)
{
}

void ReportRelay::MessageReceived(BMessage* message)
{
	BMessage copy(*message);
	fTarget.SendMessage(&copy);
}
