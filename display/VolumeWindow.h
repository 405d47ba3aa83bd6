// VolumeWindow: the timed window with the label "Volume" and the bar row
// of its VolumeView. The application posts the volume commands of
// QuiboCommands.h to it; the view changes the mixer and shows the window,
// which places itself each time (Place): on the pointer's monitor, above
// its panels, sized for the desktop's scale as it is then. Constructing it
// looks up the mixer (see VolumeView), so it can end the program.
#pragma once

#include "TimedWindow.h"

class BStringView;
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
	BStringView* fLabel;
	VolumeView* fVolumeView;
};
