/*
 * Shows a message with one button and blocks until it is answered, or prints it to standard error
 * when no display can be used. Go chooses between the two and then deletes the object. RunOnX11
 * takes the geometry from Measure, lets Render draw the whole window once into a cairo image, and
 * copies that image to the window whenever it is exposed. Clicks are tested against the same
 * Layout that was drawn, so the visible button and the active area agree.
 */
#include "interface/Alert.h"

#include "interface/Canvas.h"
#include "interface/Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{

constexpr int kMargin = 16;
constexpr int kButtonPadding = 12;

// Window pixels. textY is the baseline of the text, not its top, and buttonRight and buttonBottom
// are the last pixels inside the button.
struct Layout {
	int width, height;
	int textX, textY;
	int buttonLeft, buttonTop, buttonRight, buttonBottom;
};

Layout Measure(const std::string& text, const std::string& button)
{
	BFont font(be_plain_font);
	font.SetSize(14);
	BFont bold(be_bold_font);
	bold.SetSize(14);
	font_height height;
	font.GetHeight(&height);
	int line = int(std::ceil(height.ascent + height.descent + height.leading));
	int textWidth = int(std::ceil(font.StringWidth(text.c_str())));
	// The label plus padding on both sides, but at least 80 pixels.
	int buttonWidth =
	        std::max(80, int(std::ceil(bold.StringWidth(button.c_str()))) + 2 * kButtonPadding);
	int buttonHeight = line + 10;
	Layout layout;
	layout.width = std::max(textWidth, buttonWidth) + 2 * kMargin;
	// At least 260 wide. With an 80 pixel button that gives buttonRight 260 - 16 - 1 = 243 and
	// buttonLeft 243 - 80 + 1 = 164.
	layout.width = std::max(layout.width, 260);
	layout.textX = kMargin;
	layout.textY = kMargin + int(std::ceil(height.ascent));
	layout.buttonTop = kMargin + line + kMargin;
	// The edge is inclusive, hence the - 1. For a line of 17: top 49, button height 27, bottom 75,
	// window height 75 + 1 + 16 = 92.
	layout.buttonBottom = layout.buttonTop + buttonHeight - 1;
	layout.buttonRight = layout.width - kMargin - 1;
	layout.buttonLeft = layout.buttonRight - buttonWidth + 1;
	layout.height = layout.buttonBottom + 1 + kMargin;
	return layout;
}

// The fonts and sizes must stay the same as in Measure, or the text no longer fits the layout.
quibo::SurfacePtr Render(const Layout& layout, const std::string& text, const std::string& button)
{
	quibo::SurfacePtr surface(
	        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, layout.width, layout.height));
	quibo::ContextPtr context(cairo_create(surface.get()));
	BFont font(be_plain_font);
	font.SetSize(14);
	BFont bold(be_bold_font);
	bold.SetSize(14);
	rgb_color panel{232, 232, 232, 255}, ink{0, 0, 0, 255}, edge{120, 120, 120, 255};
	quibo::FillPixels(context.get(), BRect(0, 0, layout.width - 1, layout.height - 1), panel);
	quibo::DrawText(context.get(), font, text.c_str(), BPoint(layout.textX, layout.textY), ink);
	BRect frame(layout.buttonLeft, layout.buttonTop, layout.buttonRight, layout.buttonBottom);
	quibo::FillPixels(context.get(), frame, edge);
	// Filling one pixel further in leaves the edge colour as a one pixel border.
	quibo::FillPixels(context.get(), frame.InsetByCopy(1, 1), rgb_color{250, 250, 250, 255});
	float labelWidth = bold.StringWidth(button.c_str());
	font_height height;
	bold.GetHeight(&height);
	// Centres the span from ascent to descent: top 49, Height() 26, ascent 13 and descent 4 give
	// 49 + 35 / 2 = 66.5, floored to 66 when drawn.
	float baseline = frame.top + (frame.Height() + height.ascent - height.descent) / 2;
	quibo::DrawText(
	        context.get(), bold, button.c_str(),
	        BPoint(std::floor(frame.left + (frame.Width() - labelWidth) / 2), std::floor(baseline)),
	        ink);
	// The pixels are read directly through the XImage later, so pending cairo drawing must be
	// finished first.
	cairo_surface_flush(surface.get());
	return surface;
}

} // namespace

BAlert::BAlert(const char* title, const char* text, const char* button0, const char* button1,
               const char* button2, button_width, alert_type type)
    : fTitle(title ? title : ""), fText(text ? text : ""), fType(type)
{
	// Null labels are skipped, so later ones move up in fButtons.
	for (const char* button : {button0, button1, button2}) {
		if (button)
			fButtons.push_back(button);
	}
	// Keeps fButtons non-empty, which RunOnX11 relies on when it takes fButtons[0].
	if (fButtons.empty())
		fButtons.push_back("OK");
}

BAlert::~BAlert() = default;

int32 BAlert::Go()
{
	int32 result = 0;
	if (quibo::Display::IsHeadless()) {
		fprintf(stderr, "%s: %s\n", fTitle.c_str(), fText.c_str());
	} else {
		result = RunOnX11(getenv("DISPLAY"));
	}
	// The alert must have been created with new, and neither this function after this point nor
	// the caller may touch it again.
	delete this;
	return result;
}

int32 BAlert::RunOnX11(const char* displayName)
{
	::Display* display = XOpenDisplay(displayName);
	if (display == nullptr) {
		fprintf(stderr, "%s: %s\n", fTitle.c_str(), fText.c_str());
		return 0;
	}
	const std::string& button = fButtons[0];
	Layout layout = Measure(fText, button);
	quibo::SurfacePtr surface = Render(layout, fText, button);
	int screen = DefaultScreen(display);
	Window root = RootWindow(display, screen);
	int x = (DisplayWidth(display, screen) - layout.width) / 2;
	// A third of the spare height goes above the window, so it sits higher than the middle.
	int y = (DisplayHeight(display, screen) - layout.height) / 3;
	Window window =
	        XCreateSimpleWindow(display, root, x, y, layout.width, layout.height, 0, 0, 0xe8e8e8);
	XStoreName(display, window, fTitle.c_str());
	// WM_CLASS as the program's other windows carry it.
	std::string instance = "alert";
	XClassHint classHint;
	classHint.res_name = instance.data();
	classHint.res_class = program_invocation_short_name;
	XSetClassHint(display, window, &classHint);
	XSelectInput(display, window, ExposureMask | ButtonPressMask | KeyPressMask);
	// Asks the window manager to send a ClientMessage on close instead of cutting the connection.
	Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
	XSetWMProtocols(display, window, &deleteWindow, 1);
	XSizeHints* hints = XAllocSizeHints();
	hints->flags = PPosition | PMinSize | PMaxSize;
	hints->x = x, hints->y = y;
	// Equal minimum and maximum ask for a fixed size, since the layout is never computed again.
	hints->min_width = hints->max_width = layout.width;
	hints->min_height = hints->max_height = layout.height;
	XSetWMNormalHints(display, window, hints);
	XFree(hints);
	XMapRaised(display, window);

	// The image borrows the surface's pixels and stride without copying, so surface must outlive
	// it.
	XImage* image = XCreateImage(
	        display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, 0,
	        reinterpret_cast<char*>(cairo_image_surface_get_data(surface.get())), layout.width,
	        layout.height, 32, cairo_image_surface_get_stride(surface.get()));
	bool answered = false;
	while (!answered) {
		XEvent event;
		XNextEvent(display, &event);
		switch (event.type) {
		case Expose:
			// count tells how many Expose events still follow; the full redraw waits for the last.
			if (image && event.xexpose.count == 0)
				XPutImage(display, window, DefaultGC(display, screen), image, 0, 0, 0, 0,
				          layout.width, layout.height);
			break;
		case ButtonPress:
			answered =
			        event.xbutton.x >= layout.buttonLeft && event.xbutton.x <= layout.buttonRight &&
			        event.xbutton.y >= layout.buttonTop && event.xbutton.y <= layout.buttonBottom;
			break;
		case KeyPress: {
			// Index 0 is the unshifted keysym, so held modifiers make no difference.
			KeySym key = XLookupKeysym(&event.xkey, 0);
			answered =
			        key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space;
			break;
		}
		case ClientMessage:
			// Closing the window counts as an answer and also returns 0.
			answered = Atom(event.xclient.data.l[0]) == deleteWindow;
			break;
		default:
			break;
		}
	}
	if (image) {
		// XDestroyImage would otherwise free the pixels, which belong to the cairo surface.
		image->data = nullptr;
		XDestroyImage(image);
	}
	XDestroyWindow(display, window);
	XCloseDisplay(display);
	return 0;
}
