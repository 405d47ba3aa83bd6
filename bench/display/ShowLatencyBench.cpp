// From MessageWindow::ShowText to the new text's pixels on the X server:
// a second X connection polls the window's image (XGetImage) until it
// matches what the text looks like once drawn. Prints the median, the 90th
// percentile and the maximum over the rounds. Needs DISPLAY.

#include "MessageWindow.h"
#include "kernel/OS.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr int kRounds = 200;
constexpr bigtime_t kGiveUp = 2000000;

struct Capture {
	int width = 0, height = 0;
	std::vector<char> bytes;
	bool operator==(const Capture& other) const
	{
		return width == other.width && height == other.height && bytes == other.bytes;
	}
};

Capture Grab(::Display* x, Window window)
{
	Capture capture;
	XWindowAttributes attributes;
	if (!XGetWindowAttributes(x, window, &attributes) || attributes.map_state != IsViewable)
		return capture;
	XImage* image =
	        XGetImage(x, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
	if (image == nullptr)
		return capture;
	capture.width = image->width;
	capture.height = image->height;
	capture.bytes.assign(image->data, image->data + size_t(image->bytes_per_line) * image->height);
	XDestroyImage(image);
	return capture;
}

// Shows the text and waits until the server shows what it expects; the
// time taken, or -1.
bigtime_t ShowAndWait(MessageWindow* window, ::Display* x, const char* text,
                      const Capture* expected, Capture* seen)
{
	bigtime_t start = system_time();
	window->ShowText(text);
	Window xwindow = 0;
	while (system_time() - start < kGiveUp) {
		if (xwindow == 0)
			xwindow = window->_XWindow();
		if (xwindow != 0) {
			Capture now = Grab(x, xwindow);
			if (expected ? now == *expected : now.width > 0) {
				if (seen)
					*seen = now;
				return system_time() - start;
			}
		}
	}
	return -1;
}

} // namespace

int main()
{
	if (getenv("DISPLAY") == nullptr) {
		printf("display_show_latency_bench: DISPLAY is not set; nothing measured\n");
		return 0;
	}
	::Display* x = XOpenDisplay(nullptr);
	if (x == nullptr) {
		printf("display_show_latency_bench: cannot open the X display\n");
		return 1;
	}
	MessageWindow* window = new MessageWindow();
	// What each text looks like on the server once drawn, taken at leisure.
	const char* texts[2] = {"playlist shuffled", "end of playlist"};
	Capture looks[2];
	for (int i = 0; i < 2; i++) {
		ShowAndWait(window, x, texts[i], nullptr, nullptr);
		snooze(200000);
		looks[i] = Grab(x, window->_XWindow());
	}
	std::vector<bigtime_t> times;
	int missed = 0;
	for (int round = 0; round < kRounds; round++) {
		int which = round % 2;
		bigtime_t took = ShowAndWait(window, x, texts[which], &looks[which], nullptr);
		if (took < 0)
			missed++;
		else
			times.push_back(took);
	}
	window->Lock();
	window->Quit();
	XCloseDisplay(x);
	if (times.empty()) {
		printf("display_show_latency_bench: the text never reached the server\n");
		return 1;
	}
	std::sort(times.begin(), times.end());
	auto at = [&](double fraction) { return times[size_t(fraction * (times.size() - 1))]; };
	printf("ShowText to pixels on the X server, %zu rounds (%d missed):\n", times.size(), missed);
	printf("  median %.3f ms   p90 %.3f ms   max %.3f ms   (target: median <= 5 ms)\n",
	       at(0.5) / 1000.0, at(0.9) / 1000.0, times.back() / 1000.0);
	return 0;
}
