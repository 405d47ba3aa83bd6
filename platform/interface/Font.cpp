/*
 * Keeps a font as family, size and face, and asks Pango for its measurements. Both measuring
 * methods build a layout with MakeLayout on a context private to the calling thread, then convert
 * Pango units to pixels.
 */
#include "interface/Font.h"

#include "interface/Canvas.h"

#include <cmath>

namespace
{

const char* const kSystemSans = "sans-serif";

// Each thread measures in a context of its own (Pango objects are not
// shared between threads).
cairo_t* MeasuringContext()
{
	// One pixel is enough, since nothing is drawn here; surface and context are made on a thread's
	// first measurement and reused until it ends.
	thread_local quibo::SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
	thread_local quibo::ContextPtr context(cairo_create(surface.get()));
	return context.get();
}

BFont MakeFont(uint16 face)
{
	BFont font;
	font.SetFace(face);
	return font;
}

const BFont kPlainFont = MakeFont(B_REGULAR_FACE);
const BFont kBoldFont = MakeFont(B_BOLD_FACE);

} // namespace

const BFont* be_plain_font = &kPlainFont;
const BFont* be_bold_font = &kBoldFont;

BFont::BFont() : fFamily(kSystemSans), fSize(12), fFace(B_REGULAR_FACE) {}

// A null pointer gives the default font.
BFont::BFont(const BFont* font) : BFont()
{
	if (font)
		*this = *font;
}

// Zero, negative, infinite and NaN sizes are ignored and the previous size stays.
void BFont::SetSize(float size)
{
	if (std::isfinite(size) && size > 0)
		fSize = size;
}

void BFont::SetFace(uint16 face)
{
	fFace = face == 0 ? uint16(B_REGULAR_FACE) : face;
}

// Family, size and face are the parts stored here; other bits in the mask have no effect.
void BFont::Apply(const BFont& font, uint32 mask)
{
	if (mask & B_FONT_FAMILY_AND_STYLE)
		fFamily = font.fFamily;
	if (mask & B_FONT_SIZE)
		fSize = font.fSize;
	if (mask & B_FONT_FACE)
		fFace = font.fFace;
}

float BFont::StringWidth(const char* text) const
{
	quibo::LayoutPtr layout = quibo::MakeLayout(MeasuringContext(), *this, text);
	PangoRectangle logical;
	pango_layout_get_extents(layout.get(), nullptr, &logical);
	return float(logical.width) / PANGO_SCALE;
}

void BFont::GetHeight(font_height* height) const
{
	if (height == nullptr)
		return;
	quibo::LayoutPtr layout = quibo::MakeLayout(MeasuringContext(), *this, "");
	PangoContext* context = pango_layout_get_context(layout.get());
	quibo::FontDescriptionPtr description = quibo::DescribeFont(*this);
	PangoFontMetrics* metrics = pango_context_get_metrics(context, description.get(), nullptr);
	height->ascent = float(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
	height->descent = float(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
	int lineHeight = pango_font_metrics_get_height(metrics);
	// Leading is what the line height adds to ascent and descent: 18 with 13 and 4 leaves 1. It is
	// never negative, and 0 when Pango reports no line height.
	height->leading = lineHeight > 0 ? std::max(0.0f, float(lineHeight) / PANGO_SCALE -
	                                                          height->ascent - height->descent)
	                                 : 0;
	pango_font_metrics_unref(metrics);
}
