/*
 * Keeps a row of volume bars and the system mixer in step. On attach the view finds the mixer's
 * controls, caches the response curve and the gains at both ends of the range, and asks the media
 * roster for change notices. A command changes the mixer, reads the result back and shows the
 * window; a notice only reads back and redraws. Draw uses nothing but these cached values, so
 * UpdateVars has to run before Invalidate.
 */
#include "VolumeView.h"

#include "FatalError.h"
#include "QuiboCommands.h"
#include "TimedWindow.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "interface/Screen.h"
#include "interface/Window.h"
#include "media/MediaRoster.h"
#include "media/mixer/ParameterWeb.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{

constexpr rgb_color kBarRed = {255, 0, 0, 255};
constexpr rgb_color kBarGreen = {0, 255, 0, 255};
constexpr rgb_color kBarBlack = {0, 0, 0, 255};

constexpr int32 kCellWidth = 6;
constexpr float kSteps = 50;

} // namespace

VolumeView::VolumeView(const BRect& frame, const char* name)
    : BView(frame, name, B_FOLLOW_ALL_SIDES, B_WILL_DRAW),
      fCellScale(std::max(1, int(std::lround(BScreen().Scale()))))
{
	// With a transparent view colour nothing is erased before Draw, so Draw itself has to paint
	// the gaps and the rest of the row black.
	SetViewColor(B_TRANSPARENT_32_BIT);
}

VolumeView::~VolumeView()
{
	if (BMediaRoster* roster = BMediaRoster::CurrentRoster())
		roster->StopWatching(fWatcher, B_MEDIA_PARAMETER_CHANGED);
}

// #pragma mark - the mixer

void VolumeView::AttachedToWindow()
{
	const char* why = nullptr;
	if (fMixer.Find(&why) != B_OK)
		FatalError(why);
	BContinuousParameter* volume = fMixer.VolumeParameter();

	int response;
	volume->GetResponse(&response, &fFactor, &fOffset);
	fResponse = response;
	fMinValue = volume->MinValue();
	fMaxValue = volume->MaxValue();
	// TransformGain reads fResponse, fFactor and fOffset, so both ends can be computed only after
	// GetResponse has filled them in.
	fMinGain = TransformGain(fMinValue);
	fMaxGain = TransformGain(fMaxValue);

	fWatcher = BMessenger(this, Window());
	status_t status = BMediaRoster::Roster()->StartWatching(fWatcher, B_MEDIA_PARAMETER_CHANGED);
	if (status != B_OK)
		FatalError(
		        (std::string("Failed to watch parameter changes: ") + status_text(status)).c_str());
	UpdateVars();
}

float VolumeView::TransformGain(float value)
{
	switch (fResponse) {
	case BContinuousParameter::B_LINEAR:
		return value * fFactor + fOffset;
	case BContinuousParameter::B_POLYNOMIAL:
	case BContinuousParameter::B_EXPONENTIAL:
		// In double, as the gains have always been computed.
		// NOLINTNEXTLINE(performance-type-promotion-in-math-fn)
		return float(pow(value, fFactor) + fOffset);
	default:
		FatalError("Unsupported gain response");
	}
}

void VolumeView::_SetResponse(int32 kind, float factor, float offset)
{
	fResponse = kind;
	fFactor = factor;
	fOffset = offset;
}

void VolumeView::UpdateVars()
{
	fMixer.GetVolume(fVolume);
	for (int i = 0; i < 2; i++)
		fGain[i] = TransformGain(fVolume[i]);
	fMixer.GetMute(&fMuted);
}

// #pragma mark - commands

void VolumeView::Step(float direction)
{
	UpdateVars();
	// One step is a fiftieth of the range. For a range of -60 to 0 that is 1.2, so a step up from
	// -0.5 gives 0.7 and is held at 0. Each channel is limited on its own, so their difference
	// shrinks at an end.
	float step = (fMaxValue - fMinValue) / kSteps;
	for (float& value : fVolume) {
		value = direction < 0 ? value - step : value + step;
		if (direction < 0 && value < fMinValue)
			value = fMinValue;
		if (direction > 0 && value > fMaxValue)
			value = fMaxValue;
	}
	fMixer.SetVolume(fVolume);
}

void VolumeView::MessageReceived(BMessage* message)
{
	switch (message->what) {
	case B_MEDIA_PARAMETER_CHANGED:
		UpdateVars();
		Invalidate();
		return;
	case QuiboCommands::kMute:
		UpdateVars();
		fMuted = fMuted == 0 ? 1 : 0;
		fMixer.SetMute(fMuted);
		break;
	case QuiboCommands::kVolumeDown:
		Step(-1);
		break;
	case QuiboCommands::kVolumeUp:
		Step(1);
		break;
	default:
		BView::MessageReceived(message);
		return;
	}
	// Reads the mixer back, so the bars show what it holds now and not merely what was asked for.
	UpdateVars();
	Invalidate();
	// Placed before it is shown, so the window appears at its new size and position.
	if (TimedWindow* window = dynamic_cast<TimedWindow*>(Window())) {
		window->Place();
		window->Show();
	} else if (BWindow* other = Window()) {
		other->Show();
	}
}

// #pragma mark - drawing

void VolumeView::FollowScale()
{
	const int32 scale = std::max(1, int(std::lround(BScreen().Scale())));
	if (scale == fCellScale)
		return;
	fCellScale = scale;
	Invalidate();
}

float VolumeView::WholeCellsWidth(float width) const
{
	// A row one pixel short of whole cells: Draw counts them all, and the
	// cell it lights past a full row starts just beyond the row.
	const int32 cellWidth = kCellWidth * fCellScale;
	// At scale 1 a width of 303 gives 304 / 6 = 50 cells and a row of 299; Draw then finds (299 +
	// 2) / 6 = 50 cells again.
	const int32 cells = (int32(width) + 1) / cellWidth;
	return cells <= 0 ? 0 : float(cells * cellWidth - 1);
}

int32 VolumeView::BarLevel(float meanGain, float minGain, float maxGain, int32 cells)
{
	if (cells <= 0)
		return -1;
	double level = (double(meanGain) - minGain) / (double(maxGain) - minGain) * cells;
	// An empty range gives an infinite or undefined level: no bars.
	if (!std::isfinite(level))
		return -1;
	// Limited before the cast, since a double outside int32's range has no defined conversion. A
	// gain halfway up a row of 50 cells gives 25; a gain at the minimum gives 0, which still
	// lights the first cell.
	return int32(std::clamp(level, -1.0, double(cells)));
}

void VolumeView::Draw(BRect)
{
	SetHighColor(fMuted != 0 ? kBarRed : kBarGreen);
	SetLowColor(kBarBlack);
	BRect b = Bounds();
	int32 width = int32(std::ceil(b.right - b.left));
	int32 height = int32(std::ceil(b.bottom - b.top));
	// A cell is a bar 4 wide and a gap of 2, in whole multiples on a
	// desktop of a larger scale.
	int32 cellWidth = kCellWidth * fCellScale, bar = 4 * fCellScale;
	int32 cells = (width + 2 * fCellScale) / cellWidth;
	float mean = (fGain[0] + fGain[1]) * 0.5f;
	int32 level = BarLevel(mean, fMinGain, fMaxGain, cells);
	// Without cells the level is -1, so the division by cells is never reached. With height 20, 50
	// cells and i = 25, top is 10: black above, colour from there down.
	for (int32 i = 0; i <= level; i++) {
		float x = float(cellWidth * i);
		// NOLINTNEXTLINE(bugprone-integer-division): whole pixels
		float top = float(height - (i * height) / cells);
		FillRect(BRect(x, 0, x + float(bar - 1), top - 1), B_SOLID_LOW);
		FillRect(BRect(x, top, x + float(bar - 1), float(height)), B_SOLID_HIGH);
		FillRect(BRect(x + float(bar), 0, x + float(cellWidth - 1), float(height)), B_SOLID_LOW);
	}
	float x = float(cellWidth * (level + 1));
	if (x <= b.right)
		FillRect(BRect(x, 0, b.right, float(height)), B_SOLID_LOW);
}
