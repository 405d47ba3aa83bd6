// BStringView: a view that shows one line of text in its font and high
// colour, on its view colour. The preferred size is the text's width and
// the font's height, rounded up to whole pixels. Window lock held for
// every call, as for any view.
//
// Scripting: "Text" (get and set), besides what BView answers.
#pragma once

#include "interface/View.h"

#include <string>

class BStringView : public BView
{
public:
	BStringView(BRect frame, const char* name, const char* text,
	            uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP, uint32 flags = B_WILL_DRAW);

	void SetText(const char* text);
	// The view's own copy; valid until the text changes.
	const char* Text() const { return fText.c_str(); }

	void GetPreferredSize(float* width, float* height) override;
	void Draw(BRect updateRect) override;
	void MessageReceived(BMessage* message) override;
	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
	                           const char* property) override;

private:
	std::string fText;
};
