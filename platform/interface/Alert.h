// BAlert: a message with buttons that the user must answer. Go() runs it
// synchronously and returns the index of the button pressed.
//
// On X11 the alert is a small window of its own (its own short-lived
// connection, so that it also works while the rest of the program is
// stuck): the text and the first button, answered by a click on the
// button or by Return, Enter, Escape or Space. Headless (no DISPLAY, or
// QUIBO_HEADLESS=1) the title and the text go to standard error and Go()
// returns 0 at once, as if the button had been pressed. Go() deletes the
// alert. Any thread.
#pragma once

#include "interface/InterfaceDefs.h"

#include <string>
#include <vector>

class BAlert
{
public:
	BAlert(const char* title, const char* text, const char* button0, const char* button1 = nullptr,
	       const char* button2 = nullptr, button_width width = B_WIDTH_AS_USUAL,
	       alert_type type = B_INFO_ALERT);
	~BAlert();

	// Shows the alert, waits for the answer, deletes the alert.
	int32 Go();

	const char* Title() const { return fTitle.c_str(); }
	const char* Text() const { return fText.c_str(); }
	int32 CountButtons() const { return int32(fButtons.size()); }
	alert_type Type() const { return fType; }

private:
	int32 RunOnX11(const char* displayName);

	std::string fTitle;
	std::string fText;
	std::vector<std::string> fButtons;
	alert_type fType;
};
