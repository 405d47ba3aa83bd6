// VolumeWindow: the timed window with the label "Volume" and the bar row
// of its VolumeView. The application posts the volume commands of
// QuiboCommands.h to it; the view changes the mixer and shows the window. Constructing it
// looks up the mixer (see VolumeView), so it can end the program.
#pragma once

#include "TimedWindow.h"

class VolumeView;

class VolumeWindow : public TimedWindow
{
public:
	VolumeWindow();
	~VolumeWindow() override;

	void MessageReceived(BMessage* message) override;
	void Place() override;

	VolumeView* View() const { return fVolumeView; }

private:
	VolumeView* fVolumeView;
};
