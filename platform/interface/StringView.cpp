/*
 * Shows one line of text, measures it for layout and lets scripts read or replace it. A changed
 * text or truncation mode invalidates the view, and the window calls Draw later. GetPreferredSize
 * limits the width to what the screen leaves, while Draw shortens the text to the bounds the view
 * really has.
 */
#include "interface/StringView.h"

#include "app/AppDefs.h"
#include "app/Message.h"
#include "interface/Screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

BStringView::BStringView(BRect frame, const char* name, const char* text, uint32 resizingMode,
                         uint32 flags)
    : BView(frame, name, resizingMode, flags), fText(text ? text : "")
{
}

void BStringView::SetText(const char* text)
{
	std::string value = text ? text : "";
	if (value == fText)
		return;
	fText = std::move(value);
	Invalidate();
}

void BStringView::SetTruncation(uint32 mode)
{
	if (mode == fTruncation)
		return;
	fTruncation = mode;
	Invalidate();
}

void BStringView::SetInset(float inset)
{
	if (inset == fInset)
		return;
	fInset = std::max(0.0f, inset);
	Invalidate();
}

void BStringView::GetPreferredSize(float* width, float* height)
{
	font_height metrics;
	GetFontHeight(&metrics);
	*width = std::ceil(StringWidth(fText.c_str()) + 2 * fInset);
	*height = std::ceil(metrics.ascent + metrics.descent + metrics.leading);
	if (fTruncation == B_NO_TRUNCATION)
		return;
	float left = 0;
	// Adds up the left edges through the parents: a view at 10 inside one at 20 starts at 30, so a
	// screen width of 1000 leaves 970.
	for (const BView* view = this; view != nullptr; view = view->Parent())
		left += view->Frame().left;
	float room = std::floor(BScreen().Frame().Width() - left);
	if (*width > room)
		*width = std::max(0.0f, room);
}

void BStringView::Draw(BRect)
{
	font_height metrics;
	GetFontHeight(&metrics);
	BPoint baseline(fInset, std::ceil(metrics.ascent));
	// Bounds 100 wide with an inset of 8 leave 84; insets wider than the view leave 0.
	float room = std::max(0.0f, Bounds().Width() - 2 * fInset);
	if (fTruncation != B_NO_TRUNCATION && StringWidth(fText.c_str()) > room)
		DrawString(fText.c_str(), baseline, room, fTruncation);
	else
		DrawString(fText.c_str(), baseline);
}

BHandler* BStringView::ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier,
                                        int32 what, const char* property)
{
	// Returning this view makes it the target, so MessageReceived answers; anything else is left
	// to BView.
	if (strcmp(property, "Text") == 0 && what == B_DIRECT_SPECIFIER &&
	    (message->what == B_GET_PROPERTY || message->what == B_SET_PROPERTY))
		return this;
	return BView::ResolveSpecifier(message, index, specifier, what, property);
}

void BStringView::MessageReceived(BMessage* message)
{
	const char* property = nullptr;
	int32 index;
	if ((message->what == B_GET_PROPERTY || message->what == B_SET_PROPERTY) &&
	    message->GetCurrentSpecifier(&index, nullptr, nullptr, &property) == B_OK &&
	    strcmp(property, "Text") == 0) {
		BMessage reply(B_REPLY);
		status_t status = B_OK;
		if (message->what == B_GET_PROPERTY) {
			reply.AddString("result", fText);
		} else {
			const char* text = nullptr;
			status = message->FindString("data", &text);
			if (status == B_OK)
				SetText(text);
		}
		// A set without a "data" string keeps the old text and returns the lookup's status here; a
		// get reports B_OK.
		reply.AddInt32("error", status);
		message->SendReply(&reply);
		return;
	}
	BView::MessageReceived(message);
}
