// PlayModeView: the play, pause or stop symbol of the play status window,
// as large as its frame (10 x 10 at 96 dpi). Owned by its PlayStatusView;
// used with the window locked.
#pragma once

#include "interface/View.h"

class PlayModeView : public BView
{
public:
	enum PlayMode : int32 {
		kPlaying = 0,
		kPaused = 1,
		kStopped = 2,
	};

	explicit PlayModeView(const BRect& frame);
	~PlayModeView() override;

	// Stores the mode, sets its view colour (a value outside the modes
	// keeps the colour) and asks for a redraw.
	void SetMode(PlayMode mode);
	PlayMode Mode() const { return fMode; }

	void Draw(BRect updateRect) override;

private:
	PlayMode fMode;
};
