// ReportRelay: passes the player's status reports and end-of-file notices
// on to the application, through a queue that never fills.
//
// The player sends its reports without a time limit, and the application
// waits for the player's answer to every status query. Were the player to
// send straight to the application, a burst of commands that fills the
// application's queue would leave the player waiting for room there while
// the application waits for the player: both stuck for good. The relay
// takes the reports at once and waits for room itself, which stops nobody.
// Made and started by the application, quit by it; its own thread only.
#pragma once

#include "app/Looper.h"
#include "app/Messenger.h"

class ReportRelay : public BLooper
{
public:
	explicit ReportRelay(const BMessenger& target);

	void MessageReceived(BMessage* message) override;

private:
	BMessenger fTarget;
};
