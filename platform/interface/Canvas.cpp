/*
 * Translates fonts, colours and inclusive pixel rectangles into Cairo and Pango calls, and copies
 * finished images out as plain pixels. Text passes from DescribeFont through MakeLayout to
 * DrawText; BFont measures through the same MakeLayout. The fills replace what is underneath,
 * alpha included, whereas text is blended over it. The fill and text functions restore the
 * graphics state they change, but SetColor on its own leaves the new colour set.
 */
#include "interface/Canvas.h"

#include <cmath>

namespace quibo
{

namespace
{

// Text is drawn the same way on every machine: grey antialiasing, no
// subpixel order, no hinting that depends on the desktop's settings.
void SetFontOptions(PangoContext* context)
{
	cairo_font_options_t* options = cairo_font_options_create();
	cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
	cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
	cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
	pango_cairo_context_set_font_options(context, options);
	// Pango has taken its own copy of the options by now.
	cairo_font_options_destroy(options);
}

} // namespace

FontDescriptionPtr DescribeFont(const BFont& font)
{
	FontDescriptionPtr description(pango_font_description_new());
	pango_font_description_set_family(description.get(), font.Family());
	// An absolute size is in device units rather than points, so the screen's DPI does not alter
	// it. Size 12 becomes 12 * 1024 = 12288 Pango units.
	pango_font_description_set_absolute_size(description.get(), font.Size() * PANGO_SCALE);
	pango_font_description_set_weight(description.get(), (font.Face() & B_BOLD_FACE)
	                                                             ? PANGO_WEIGHT_BOLD
	                                                             : PANGO_WEIGHT_NORMAL);
	pango_font_description_set_style(description.get(), (font.Face() & B_ITALIC_FACE)
	                                                            ? PANGO_STYLE_ITALIC
	                                                            : PANGO_STYLE_NORMAL);
	return description;
}

LayoutPtr MakeLayout(cairo_t* context, const BFont& font, const char* text)
{
	LayoutPtr layout(pango_cairo_create_layout(context));
	SetFontOptions(pango_layout_get_context(layout.get()));
	// The layout already existed when its context's options changed, and has to be told to drop
	// anything computed with the old ones.
	pango_layout_context_changed(layout.get());
	FontDescriptionPtr description = DescribeFont(font);
	pango_layout_set_font_description(layout.get(), description.get());
	pango_layout_set_text(layout.get(), text ? text : "", -1);
	return layout;
}

void SetColor(cairo_t* context, rgb_color color)
{
	cairo_set_source_rgba(context, color.red / 255.0, color.green / 255.0, color.blue / 255.0,
	                      color.alpha / 255.0);
}

void FillPixels(cairo_t* context, BRect rect, rgb_color color)
{
	double left = std::floor(rect.left), top = std::floor(rect.top);
	double right = std::floor(rect.right), bottom = std::floor(rect.bottom);
	// Written as a negation so that NaN coordinates, for which every comparison is false, are
	// rejected along with inverted rects.
	if (!(right >= left && bottom >= top))
		return;
	cairo_save(context);
	cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
	SetColor(context, color);
	// The + 1 comes from the inclusive edges: left 2 and right 5 cover four pixels.
	cairo_rectangle(context, left, top, right - left + 1, bottom - top + 1);
	cairo_fill(context);
	cairo_restore(context);
}

void FillTriangle(cairo_t* context, BPoint a, BPoint b, BPoint c, rgb_color color)
{
	cairo_save(context);
	cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
	cairo_set_antialias(context, CAIRO_ANTIALIAS_NONE);
	SetColor(context, color);
	// Cairo's whole coordinates lie on pixel corners; adding 0.5 moves each point to its pixel's
	// centre.
	cairo_move_to(context, a.x + 0.5, a.y + 0.5);
	cairo_line_to(context, b.x + 0.5, b.y + 0.5);
	cairo_line_to(context, c.x + 0.5, c.y + 0.5);
	cairo_close_path(context);
	// Keeps the path for the stroke, whose one pixel line adds the edge pixels that the fill alone
	// would leave out.
	cairo_fill_preserve(context);
	cairo_set_line_width(context, 1.0);
	cairo_stroke(context);
	cairo_restore(context);
}

void DrawText(cairo_t* context, const BFont& font, const char* text, BPoint baseline,
              rgb_color color, float width, uint32 truncation)
{
	LayoutPtr layout = MakeLayout(context, font, text);
	if (width >= 0 && truncation != B_NO_TRUNCATION) {
		PangoEllipsizeMode mode = truncation == B_TRUNCATE_BEGINNING ? PANGO_ELLIPSIZE_START
		                          : truncation == B_TRUNCATE_MIDDLE  ? PANGO_ELLIPSIZE_MIDDLE
		                                                             : PANGO_ELLIPSIZE_END;
		// Pango ellipsizes only when the layout has a width, given in its own units: 50.5 pixels
		// become 51712.
		pango_layout_set_width(layout.get(), int(width * PANGO_SCALE));
		pango_layout_set_ellipsize(layout.get(), mode);
	}
	// Pango places a layout by its top left corner, so the distance down to the baseline is
	// subtracted from the requested y.
	int ascent = pango_layout_get_baseline(layout.get());
	cairo_save(context);
	SetColor(context, color);
	cairo_move_to(context, baseline.x, baseline.y - double(ascent) / PANGO_SCALE);
	pango_cairo_show_layout(context, layout.get());
	cairo_restore(context);
}

// Outside the image the result is fully transparent black. Stored colours are premultiplied by
// alpha and are divided back with rounding: a red of 64 at alpha 128 gives (64 * 255 + 64) / 128 =
// 128. The limit of 255 catches a colour value larger than its alpha, and alpha 0 avoids the
// division.
rgb_color PixelImage::At(int32 x, int32 y) const
{
	if (x < 0 || y < 0 || x >= width || y >= height)
		return rgb_color{0, 0, 0, 0};
	uint32 pixel = pixels[size_t(y) * width + x];
	uint8 alpha = pixel >> 24;
	auto unpremultiply = [alpha](uint32 value) -> uint8 {
		value &= 0xff;
		return alpha == 0 ? 0 : uint8(std::min<uint32>(255, (value * 255 + alpha / 2) / alpha));
	};
	return rgb_color{unpremultiply(pixel >> 16), unpremultiply(pixel >> 8), unpremultiply(pixel),
	                 alpha};
}

// A null surface gives an image left at its defaults. Otherwise it must be an image surface with
// 32 bits per pixel, as rows are read as uint32.
PixelImage CopyPixels(cairo_surface_t* surface)
{
	PixelImage image;
	if (surface == nullptr)
		return image;
	cairo_surface_flush(surface);
	image.width = cairo_image_surface_get_width(surface);
	image.height = cairo_image_surface_get_height(surface);
	int stride = cairo_image_surface_get_stride(surface);
	const unsigned char* data = cairo_image_surface_get_data(surface);
	image.pixels.resize(size_t(image.width) * image.height);
	for (int32 y = 0; y < image.height; y++) {
		// The stride counts bytes and may exceed the row's own pixels, so rows are copied one by
		// one into a buffer without gaps.
		const uint32* row = reinterpret_cast<const uint32*>(data + size_t(y) * stride);
		std::copy(row, row + image.width, image.pixels.begin() + size_t(y) * image.width);
	}
	return image;
}

} // namespace quibo
