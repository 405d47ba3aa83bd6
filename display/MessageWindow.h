// MessageWindow: the timed window that shows one short line of feedback,
// exactly as large as its text, centred at the bottom of the screen.
// Made once by the application; its text calls lock the window themselves
// and may come from any thread. Text() needs the caller to hold the lock.
#pragma once

#include "TimedWindow.h"

class BStringView;

class MessageWindow : public TimedWindow
{
public:
	MessageWindow();

	// Replaces the text, resizes and places the window, and shows it.
	void ShowText(const char* text);
	// Replaces the text, resizes and places the window; neither shows it
	// nor touches its hide time.
	void SetText(const char* text);
	// Appends to the text; the caller then calls Place() and Show().
	void AppendText(const char* text);
	const char* Text() const;

	void Place() override;

private:
	BStringView* fTextView;
};
