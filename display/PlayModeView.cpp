/*
 * Draws the symbol in two layers: SetMode() picks the background through the view colour, and
 * Draw() adds a green triangle on black when playing or a black bar on red when paused, while
 * stopped is the bare green square.
 */
#include "PlayModeView.h"

#include <cmath>

namespace
{

constexpr rgb_color kModeBlack = {0, 0, 0, 255};
constexpr rgb_color kModeGreen = {0, 255, 0, 255};
constexpr rgb_color kModeRed = {255, 0, 0, 255};

} // namespace

PlayModeView::PlayModeView(const BRect& frame)
    : BView(frame, nullptr, B_FOLLOW_NONE, B_WILL_DRAW), fMode(kStopped)
{
	SetViewColor(kModeBlack);
	SetHighColor(kModeGreen);
	SetLowColor(kModeBlack);
	SetMode(kStopped);
}

PlayModeView::~PlayModeView() = default;

void PlayModeView::SetMode(PlayMode mode)
{
	fMode = mode;
	switch (mode) {
	case kPlaying:
		SetViewColor(kModeBlack);
		break;
	case kPaused:
		SetViewColor(kModeRed);
		break;
	case kStopped:
		SetViewColor(kModeGreen);
		break;
	}
	Invalidate();
}

void PlayModeView::Draw(BRect)
{
	// Frame() is in the parent's coordinates; drawing needs the view's own, which start at 0.
	BRect r = Frame().OffsetToCopy(0, 0);
	int32 width = int32(std::ceil(r.right - r.left));
	switch (fMode) {
	case kPlaying: {
		int32 height = int32(std::ceil(r.bottom - r.top));
		FillTriangle(BPoint(r.left, r.top), BPoint(r.left, r.bottom),
		             // NOLINTNEXTLINE(bugprone-integer-division): whole pixels
		             BPoint(0.78f * r.right, float(height / 2)), B_SOLID_HIGH);
		break;
	}
	case kPaused: {
		// At a width of 10, q is 40 / 11 = 3: black covers 3 to 7 and leaves a red bar on each
		// side.
		int32 q = (4 * width) / 11;
		FillRect(BRect(float(q), 0, r.right - float(q), r.bottom), B_SOLID_LOW);
		break;
	}
	default:
		break;
	}
}
