// BStringView: a view that shows one line of text in its font and high
// colour, on its view colour, with an inset of its view colour left and
// right of it (none unless set). The preferred size is the text's width
// and the insets, and the font's height, rounded up to whole pixels; a text wider than the
// screen leaves beside the view (the screen's width less the view's left
// edge in its window) is given that width, and drawn shortened with an
// ellipsis where the truncation mode says (at its end unless set). Window
// lock held for every call, as for any view.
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
	// B_TRUNCATE_END, _BEGINNING, _MIDDLE or B_NO_TRUNCATION (Font.h).
	void SetTruncation(uint32 mode);
	uint32 Truncation() const { return fTruncation; }
	// The room left and right of the text, in pixels.
	void SetInset(float inset);
	float Inset() const { return fInset; }

	void GetPreferredSize(float* width, float* height) override;
	void Draw(BRect updateRect) override;
	void MessageReceived(BMessage* message) override;
	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
	                           const char* property) override;

private:
	std::string fText;
	uint32 fTruncation = B_TRUNCATE_END;
	float fInset = 0;
};
