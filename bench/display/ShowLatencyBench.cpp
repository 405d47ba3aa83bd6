// From MessageWindow::ShowText to the new text on the screen. On X11 a
// second X connection polls the window's image (XGetImage) until it
// matches what the text looks like once drawn. On Wayland (DISPLAY unset,
// WAYLAND_DISPLAY set: run it through display_sway_run for a private sway)
// until the compositor has drawn an output frame with the window's last
// buffer (its frame callback), once with the output idle, as a key pressed
// now and then finds it, and once right after another change, when the
// compositor waits for the output's next frame (16.7 ms at 60 Hz). Prints
// the median, the 90th percentile and the maximum over the rounds.

#include "MessageWindow.h"
#include "interface/Display.h"
#include "kernel/OS.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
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

// The same on Wayland: from ShowText until the compositor has handled the
// new text's buffer (*received) and until it has drawn an output frame with
// it (the result); -1 when it does not.
bigtime_t ShowAndWaitWayland(MessageWindow* window, quibo::Display* display, const char* text,
                             bigtime_t* received)
{
	auto counts = [&] { return display->CountsFor(window->Id()); };
	bigtime_t start = system_time();
	// What was committed before is drawn first, so that only this text's
	// buffer is waited for.
	while (counts().shown != counts().committed && system_time() - start < kGiveUp)
		sched_yield();
	const uint64 before = counts().committed;
	start = system_time();
	window->ShowText(text);
	*received = -1;
	while (system_time() - start < kGiveUp) {
		quibo::PresentCounts now = counts();
		if (*received < 0 && now.committed > before && now.received == now.committed)
			*received = system_time() - start;
		if (now.committed > before && now.shown == now.committed)
			return system_time() - start;
		sched_yield();
	}
	return -1;
}

void Print(const char* where, std::vector<bigtime_t> times, int missed)
{
	std::sort(times.begin(), times.end());
	auto at = [&](double fraction) { return times[size_t(fraction * (times.size() - 1))]; };
	printf("ShowText to %s, %zu rounds (%d missed):\n", where, times.size(), missed);
	printf("  median %.3f ms   p90 %.3f ms   max %.3f ms   (target: median <= 5 ms)\n",
	       at(0.5) / 1000.0, at(0.9) / 1000.0, times.back() / 1000.0);
}

int MeasureWayland()
{
	quibo::Display* display = quibo::Display::Get();
	if (display == nullptr) {
		printf("display_show_latency_bench: no Wayland compositor with layer-shell\n");
		return 1;
	}
	MessageWindow* window = new MessageWindow();
	const char* texts[2] = {"playlist shuffled", "end of playlist"};
	bigtime_t received;
	for (const char* text : texts)
		ShowAndWaitWayland(window, display, text, &received);
	// A key comes at any moment of the output's frame (60 Hz here): each
	// round starts at another one. Pressed once in a while, it finds the
	// output idle, and the compositor draws at once; right after another
	// change, it waits for the output's next frame.
	struct Series {
		const char* what;
		bigtime_t pause; // before each round, besides the moment in the frame
		std::vector<bigtime_t> times, handled;
		int missed = 0;
	} series[] = {{"on an idle output (a frame or more after the last change)", 20000, {}, {}},
	              {"right after another change", 0, {}, {}}};
	for (Series& each : series) {
		for (int round = 0; round < kRounds; round++) {
			snooze(each.pause + bigtime_t(round * 7919 % 16667));
			bigtime_t took = ShowAndWaitWayland(window, display, texts[round % 2], &received);
			if (took < 0 || received < 0) {
				each.missed++;
				continue;
			}
			each.times.push_back(took);
			each.handled.push_back(received);
		}
	}
	window->Lock();
	window->Quit();
	for (const Series& each : series) {
		if (each.times.empty()) {
			printf("display_show_latency_bench: the text never reached the output\n");
			return 1;
		}
		printf("%s:\n", each.what);
		Print("the Wayland compositor, its commit handled", each.handled, each.missed);
		Print("an output frame of the Wayland compositor drawn with it", each.times, each.missed);
	}
	return 0;
}

} // namespace

int main()
{
	if (getenv("DISPLAY") == nullptr || getenv("DISPLAY")[0] == '\0') {
		if (getenv("WAYLAND_DISPLAY") != nullptr)
			return MeasureWayland();
		printf("display_show_latency_bench: neither DISPLAY nor WAYLAND_DISPLAY is set; "
		       "nothing measured\n");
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
	Print("pixels on the X server", times, missed);
	return 0;
}
