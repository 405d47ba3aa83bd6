// VolumeView: finds the system mixer's mute and volume parameters when it
// is attached to its window, changes them on the volume commands
// (QuiboCommands::kMute, kVolumeDown, kVolumeUp), and draws the volume as a row of bars (green, red
// while muted). It redraws on every parameter-change notice of the media roster, whoever made the
// change. Runs on the volume window's thread with the window locked; AttachedToWindow runs on the
// thread that builds the window. A mixer that cannot be used ends the program through FatalError.
#pragma once

#include "app/Messenger.h"
#include "interface/View.h"
#include "media/MixerControls.h"

class VolumeView : public BView
{
public:
	VolumeView(const BRect& frame, const char* name);
	~VolumeView() override;

	void MessageReceived(BMessage* message) override;
	void AttachedToWindow() override;
	void Draw(BRect updateRect) override;

	float TransformGain(float value);
	void UpdateVars();

	// Sizes the bars for the desktop's scale as it is now (window locked).
	void FollowScale();
	// The widest row of whole cells (bar and gap, the last without its
	// gap) that fits in width, at the scale followed.
	float WholeCellsWidth(float width) const;

	// How many cells past the first the row lights for a mean gain: -1 for
	// none, also when the row has no cell or the gain range is empty.
	static int32 BarLevel(float meanGain, float minGain, float maxGain, int32 cells);

	// Inspection and set-up, for tests (window locked).
	int32 Muted() const { return fMuted; }
	float Volume(int32 channel) const { return fVolume[channel & 1]; }
	float MinValue() const { return fMinValue; }
	float MaxValue() const { return fMaxValue; }
	void _SetResponse(int32 kind, float factor, float offset);

private:
	void Step(float direction);

	quibo::MixerControls fMixer;
	int32 fMuted;
	float fVolume[2];
	float fGain[2];
	float fMinGain, fMaxGain;
	float fMinValue, fMaxValue;
	int32 fResponse;
	float fFactor, fOffset;
	// The whole multiple of the bars' size on this desktop (1 at 96 dpi).
	int32 fCellScale;
	BMessenger fWatcher;
};
