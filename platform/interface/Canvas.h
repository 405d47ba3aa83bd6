// Platform internal: the Cairo and Pango calls behind drawing and text
// measurement, wrapped once. Images are Cairo ARGB32 surfaces.
// Measuring is thread-safe (each thread keeps its own Pango context);
// drawing runs on the thread that owns the cairo context.
#pragma once

#include "interface/Font.h"
#include "interface/InterfaceDefs.h"
#include "interface/PixelImage.h"
#include "interface/Rect.h"

#include <cairo.h>
#include <memory>
#include <pango/pangocairo.h>
#include <vector>

namespace quibo
{

struct SurfaceDeleter {
	void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
	void operator()(cairo_t* context) const { cairo_destroy(context); }
};
struct FontDescriptionDeleter {
	void operator()(PangoFontDescription* description) const
	{
		pango_font_description_free(description);
	}
};
struct GObjectDeleter {
	void operator()(void* object) const { g_object_unref(object); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, FontDescriptionDeleter>;
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectDeleter>;

FontDescriptionPtr DescribeFont(const BFont& font);
// A layout of the text in the font for the given context (same font
// options everywhere, so measuring and drawing agree).
LayoutPtr MakeLayout(cairo_t* context, const BFont& font, const char* text);

void SetColor(cairo_t* context, rgb_color color);
// Fills the pixels the rect covers, edges included (integer pixel grid).
void FillPixels(cairo_t* context, BRect rect, rgb_color color);
// Fills the triangle whose corners are the centres of the given pixels,
// its outline included.
void FillTriangle(cairo_t* context, BPoint a, BPoint b, BPoint c, rgb_color color);
// Draws the text with its baseline's left end at the point. With a width
// of 0 or more and a truncation mode, a text wider than that is shortened
// with an ellipsis (Pango's) to fit it.
void DrawText(cairo_t* context, const BFont& font, const char* text, BPoint baseline,
              rgb_color color, float width = -1, uint32 truncation = B_NO_TRUNCATION);

PixelImage CopyPixels(cairo_surface_t* surface);

} // namespace quibo
