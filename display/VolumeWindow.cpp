#include "VolumeWindow.h"

#include "QuiboCommands.h"
#include "TextLook.h"
#include "VolumeView.h"
#include "app/Message.h"
#include "interface/Screen.h"
#include "interface/StringView.h"

#include <algorithm>
#include <cmath>

namespace
{

// The window's width at a scale of 1, the label and the bars together.
constexpr float kWidth = 350;
// The bars' distance from the window's edges.
constexpr float kInset = 2;

} // namespace

VolumeWindow::VolumeWindow()
    : TimedWindow(BRect(0, 0, kWidth, 25), "Volume", kTimedWindowLook, kTimedWindowFeel,
                  kTimedWindowFlags, B_ALL_WORKSPACES)
{
	Lock();
	BView* background = new BView(Bounds(), nullptr, B_FOLLOW_ALL_SIDES, B_WILL_DRAW);
	background->SetViewColor(kBlack);
	AddChild(background);

	fLabel = new BStringView(BRect(kInset, 0, 10, 10), nullptr, "Volume",
	                         B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW);
	background->AddChild(fLabel);
	// Placed by Place, which lays the window out for the desktop's scale.
	fVolumeView = new VolumeView(BRect(20, kInset, 30, 10), "VolumeView");
	fVolumeView->SetResizingMode(B_FOLLOW_NONE);
	background->AddChild(fVolumeView);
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
	// The label's text, the bars and the window's width follow the
	// desktop's scale as it is now; the row holds whole cells only, so the
	// last bar is as wide as the others.
	apply_text_look(fLabel);
	fLabel->ResizeToPreferred();
	const BRect label = fLabel->Frame();
	const float height = label.bottom - label.top;
	const float left = label.right + 1;
	fVolumeView->FollowScale();
	const float room = std::max(0.0f, std::round(kWidth * BScreen().Scale()) - left - kInset);
	const float bars = fVolumeView->WholeCellsWidth(room);
	ResizeTo(left + bars + kInset, height);
	fVolumeView->MoveTo(left, kInset);
	fVolumeView->ResizeTo(bars, std::max(0.0f, height - 2 * kInset));
	TimedWindow::Place();
	Unlock();
}
