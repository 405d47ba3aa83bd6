// A small X client for the input server's tests: a window that takes the
// focus and prints every key press and release it gets as "press KEYSYM
// 0xSTATE" or "release KEYSYM 0xSTATE", after "ready" once it has the focus. Ends on SIGTERM or a
// closed display.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>

int main()
{
	Display* display = XOpenDisplay(nullptr);
	if (display == nullptr) {
		fprintf(stderr, "x-key-recorder: no display\n");
		return 1;
	}
	const Window window =
	        XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 200, 0, 0, 0);
	XSelectInput(display, window,
	             KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
	XMapRaised(display, window);
	for (;;) {
		XEvent event;
		XNextEvent(display, &event);
		if (event.type == MapNotify) {
			XSetInputFocus(display, window, RevertToParent, CurrentTime);
		} else if (event.type == FocusIn) {
			printf("ready\n");
			fflush(stdout);
		} else if (event.type == KeyPress || event.type == KeyRelease) {
			const KeySym sym = XLookupKeysym(&event.xkey, 0);
			const char* name = XKeysymToString(sym);
			printf("%s %s 0x%x\n", event.type == KeyPress ? "press" : "release",
			       name != nullptr ? name : "?", event.xkey.state);
			fflush(stdout);
		}
	}
}
