#include "VolumeWindow.h"

#include "QuiboCommands.h"
#include "TextLook.h"
#include "VolumeView.h"
#include "app/Message.h"
#include "interface/Screen.h"
#include "interface/StringView.h"

#include <cmath>

VolumeWindow::VolumeWindow()
    : TimedWindow(BRect(0, 0, std::round(350 * BScreen().Scale()), 25), "Volume", kTimedWindowLook,
                  kTimedWindowFeel, kTimedWindowFlags, B_ALL_WORKSPACES)
{
	Lock();
	BView* background = new BView(Bounds(), nullptr, B_FOLLOW_ALL_SIDES, B_WILL_DRAW);
	background->SetViewColor(kBlack);
	AddChild(background);

	BStringView* label = new BStringView(BRect(2, 0, 10, 10), nullptr, "Volume",
	                                     B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW);
	apply_text_look(label);
	background->AddChild(label);
	label->ResizeToPreferred();

	BRect labelFrame = label->Frame();
	BRect frame = Bounds().InsetByCopy(2, 2);
	frame.left = labelFrame.right + 1;
	fVolumeView = new VolumeView(frame, "VolumeView");
	background->AddChild(fVolumeView);
	fVolumeView->MoveTo(labelFrame.right + 1, 2);

	ResizeTo(Bounds().Width(), labelFrame.bottom - labelFrame.top);
	Place();
	Unlock();
}

VolumeWindow::~VolumeWindow() = default;

void VolumeWindow::MessageReceived(BMessage* message)
{
	switch (message->what) {
	case QuiboCommands::kMute:
	case QuiboCommands::kVolumeDown:
	case QuiboCommands::kVolumeUp:
		fVolumeView->MessageReceived(message);
		break;
	default:
		TimedWindow::MessageReceived(message);
		break;
	}
}

void VolumeWindow::Place()
{
	Lock();
	ResizeTo(fVolumeView->Frame().right + 2, Bounds().Height());
	TimedWindow::Place();
	Unlock();
}
