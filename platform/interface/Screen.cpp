#include "interface/Screen.h"

#include "interface/Display.h"

BScreen::BScreen(screen_id id) : fID(id), fValid(id == B_MAIN_SCREEN_ID) {}

BRect BScreen::Frame() const
{
	if (!fValid)
		return BRect();
	int32 width, height;
	quibo::Display::ScreenSize(&width, &height);
	return BRect(0, 0, float(width - 1), float(height - 1));
}
