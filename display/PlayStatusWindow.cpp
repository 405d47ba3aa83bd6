#include "PlayStatusWindow.h"

#include "FatalError.h"
#include "PlayStatusView.h"
#include "PlayerProtocol.h"
#include "QuiboCommands.h"
#include "app/Message.h"
#include "app/Messenger.h"

PlayStatusWindow::PlayStatusWindow(BLooper* player)
    : TimedWindow(BRect(-100, -100, -90, -90), "PlayerStatus", kTimedWindowLook, kTimedWindowFeel,
                  kTimedWindowFlags, B_ALL_WORKSPACES)
{
	Lock();
	fStatusView = new PlayStatusView();
	AddChild(fStatusView);
	Unlock();

	BMessage request(PlayerProtocol::kRegister);
	if (request.AddMessenger(PlayerProtocol::kMessengerField, BMessenger(fStatusView, this)) !=
	    B_OK)
		FatalError("Unable to add messenger");
	// The player was made a moment ago and holds no file: an answer takes
	// far less than this, and none in time is as fatal as a failed send.
	const bigtime_t kRegisterTimeout = 5000000;
	BMessage reply;
	if (BMessenger(player).SendMessage(&request, &reply, kRegisterTimeout, kRegisterTimeout) !=
	    B_OK)
		FatalError("Failed to send watch message to player");
	if (reply.what != 0)
		FatalError("Failed to watch player status");
	Place();
}

PlayStatusWindow::~PlayStatusWindow() = default;

void PlayStatusWindow::MessageReceived(BMessage* message)
{
	if (message->what == QuiboCommands::kShowStatus)
		fStatusView->MessageReceived(message);
	else
		TimedWindow::MessageReceived(message);
}

void PlayStatusWindow::Place()
{
	Lock();
	fStatusView->ResizeToPreferred();
	BRect frame = fStatusView->Frame();
	ResizeTo(frame.right - frame.left, frame.bottom - frame.top);
	TimedWindow::Place();
	Unlock();
}
