/*
 * Answers for the main screen from the display's current area and scale; another id gets an
 * invalid frame and scale 1.
 */
#include "interface/Screen.h"

#include "interface/Display.h"

BScreen::BScreen(screen_id id) : fID(id), fValid(id == B_MAIN_SCREEN_ID) {}

BRect BScreen::Frame() const
{
	if (!fValid)
		return BRect();
	quibo::ScreenArea area = quibo::Display::CurrentScreen();
	return BRect(float(area.left), float(area.top), float(area.right), float(area.bottom));
}

float BScreen::Scale() const
{
	return fValid ? quibo::Display::CurrentScale() : 1;
}
