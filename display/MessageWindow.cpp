/*
 * Fits a timed window to one string view: new text goes into the view, then Place() sizes the
 * view, sizes the window to it and lets TimedWindow position the result.
 */
#include "MessageWindow.h"

#include "TextLook.h"
#include "interface/Screen.h"
#include "interface/StringView.h"

#include <cmath>
#include <string>

MessageWindow::MessageWindow()
    : TimedWindow(BRect(-100, -100, -90, -90), "Message", kTimedWindowLook, kTimedWindowFeel,
                  kTimedWindowFlags, B_ALL_WORKSPACES)
{
	Lock();
	fTextView = new BStringView(Bounds(), nullptr, "Should not see this",
	                            B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW);
	apply_text_look(fTextView);
	AddChild(fTextView);
	Place();
	Unlock();
}

void MessageWindow::ShowText(const char* text)
{
	Lock();
	fTextView->SetText(text);
	Place();
	Show();
	Unlock();
}

void MessageWindow::SetText(const char* text)
{
	Lock();
	fTextView->SetText(text);
	Place();
	Unlock();
}

void MessageWindow::AppendText(const char* text)
{
	Lock();
	// A copy, so that the old text is joined before SetText() replaces it; a null text adds
	// nothing.
	std::string joined = Text();
	joined += text ? text : "";
	fTextView->SetText(joined.c_str());
	Unlock();
}

const char* MessageWindow::Text() const
{
	return fTextView->Text();
}

void MessageWindow::Place()
{
	// ShowText() and SetText() already hold the lock here; it nests within one thread, each Lock()
	// paired with an Unlock().
	Lock();
	// The text's size follows the desktop's scale as it is now.
	apply_text_look(fTextView);
	// The same room on both sides of the text, 4 pixels at 96 dpi.
	fTextView->SetInset(std::round(4 * BScreen().Scale()));
	// Comes after the font and inset, which decide the preferred size.
	fTextView->ResizeToPreferred();
	BRect frame = fTextView->Frame();
	ResizeTo(frame.right - frame.left, frame.bottom - frame.top);
	TimedWindow::Place();
	Unlock();
}
