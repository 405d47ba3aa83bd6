// PlayStatusWindow: the timed window that shows the play mode symbol and
// the current file's title. At construction it registers its view with
// the player looper as a watcher (PlayerProtocol::kRegister), which ends the
// program through FatalError if it fails; the player looper must be running.
// The application posts QuiboCommands::kShowStatus to it; the player's reports go to the view.
#pragma once

#include "TimedWindow.h"

class BLooper;
class PlayStatusView;

class PlayStatusWindow : public TimedWindow
{
public:
	explicit PlayStatusWindow(BLooper* player);
	~PlayStatusWindow() override;

	void MessageReceived(BMessage* message) override;
	void Place() override;

	PlayStatusView* StatusView() const { return fStatusView; }

private:
	PlayStatusView* fStatusView;
};
