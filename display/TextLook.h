// The one text look of the on-screen windows: the plain font at 15 px (times
// the desktop's scale, read when the look is applied) in bold, light blue
// letters on black. Applied in this order: font, view colour, low colour,
// high colour. Caller holds the view's window lock (or the view is not yet
// in a window).
#pragma once

#include "interface/Screen.h"
#include "interface/View.h"

constexpr rgb_color kTextColor = {50, 190, 255, 255};
constexpr rgb_color kBlack = {0, 0, 0, 255};

inline void apply_text_look(BView* view)
{
	BFont font(be_plain_font);
	font.SetSize(15 * BScreen().Scale());
	font.SetFace(B_BOLD_FACE);
	view->SetFont(&font, B_FONT_ALL);
	view->SetViewColor(kBlack);
	view->SetLowColor(kBlack);
	view->SetHighColor(kTextColor);
}
