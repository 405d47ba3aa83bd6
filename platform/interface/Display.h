// Platform internal: the display connection that puts the windows' images
// on the screen. One back end is chosen at the first use, and said once on
// standard error:
//
// - Wayland (WAYLAND_DISPLAY names a compositor that offers layer-shell):
//   each visible window is a layer surface of the overlay layer, anchored
//   to the bottom of the output, never focused, kept by the compositor off
//   the panels' exclusive zones, drawn into shared-memory buffers at the
//   output's scale (WaylandDisplay.cpp). The screen is the output in
//   pixels, its scale the output's.
// - X11 (DISPLAY set; also XWayland, where the compositor has no
//   layer-shell): one process-wide connection runs on a thread of its own:
//   each visible window gets an override-redirect X window (no border,
//   never focused, raised above the others, on every workspace) into which
//   its image is put. Changes of the root window's _NET_CURRENT_DESKTOP are
//   posted to every registered window as kWorkspaceActivatedMessage.
// - Headless (neither, or QUIBO_HEADLESS set): no connection, and the images
//   stay off-screen.
//
// Either thread sleeps in poll() until its server or a window has something
// for it; it never wakes up on its own.
//
// The X connection may come and go: when the X server goes away the windows
// stay off-screen and the program runs on; the next request from a window
// (a presentation or a screen query) tries to attach again, and once it
// does every window is shown as it wants to be. A Wayland compositor that
// goes away ends the session with it: the windows stay off-screen.
//
// Every method is thread-safe; windows call them from their own threads.
#pragma once

#include "kernel/SupportDefs.h"

#include <memory>
#include <string>
#include <vector>

namespace quibo
{

// Posted to a window when the current workspace changed: "workspace"
// int32, "active" bool.
constexpr uint32 kWorkspaceActivatedMessage = 0x5F575341; // '_WSA'

struct WindowPresentation {
	bool visible = false;
	// Borderless floating windows are override-redirect: the window manager
	// never decorates, moves or focuses them.
	bool overrideRedirect = true;
	int32 x = 0, y = 0, width = 0, height = 0;
	std::string title;
	// 0xAARRGGBB pixels, width * height; only needed while visible.
	std::shared_ptr<const std::vector<uint32>> pixels;
};

// How many of a window's images the display gave the compositor, how many
// of those it has handled, and after how many it has drawn an output frame
// (Wayland; for tests and benchmarks).
struct PresentCounts {
	uint64 committed = 0;
	uint64 received = 0;
	uint64 shown = 0;
};

// The part of a monitor that windows may use, in root coordinates, edges
// included: without a display a 1024 x 768 screen.
struct ScreenArea {
	int32 left = 0, top = 0, right = 1023, bottom = 767;
};

class Display
{
public:
	// The connection, made on first use; nullptr when headless. Without a
	// display (neither WAYLAND_DISPLAY nor DISPLAY set, or no server there)
	// says once on standard error that the on-screen display needs one.
	static Display* Get();
	// Tests: the connection Get makes on first use, instead of the one the
	// environment chooses (QUIBO_HEADLESS, WAYLAND_DISPLAY, DISPLAY); the
	// factory may return nullptr for headless. Call before the first Get;
	// nullptr restores the choice by the environment.
	using Factory = std::unique_ptr<Display> (*)();
	static void SetFactoryForTesting(Factory factory);
	// Whether windows stay off-screen (neither WAYLAND_DISPLAY nor DISPLAY,
	// or QUIBO_HEADLESS=1).
	static bool IsHeadless();

	// The usable area of the current monitor (see UsableArea), and the
	// desktop's scale; the defaults when headless.
	static ScreenArea CurrentScreen();
	static float CurrentScale();

	virtual ~Display() = default;

	virtual void AddWindow(int32 looperId) = 0;
	// Forgets the window and destroys its X window.
	virtual void RemoveWindow(int32 looperId) = 0;
	// The latest state wins: presentations not yet applied are replaced.
	virtual void Present(int32 looperId, WindowPresentation presentation) = 0;
	// The X window that shows the given window, or 0 (for tests).
	virtual unsigned long XWindowFor(int32 looperId) = 0;
	// The window's counts; zeros where the back end does not keep them.
	virtual PresentCounts CountsFor(int32) { return PresentCounts(); }
	// The monitor that holds the pointer, else the primary one (RandR),
	// less the desktop's panels (_NET_WORKAREA, else the struts of the
	// panels' windows). Waits for the display thread to ask the server; never
	// call it on that thread. On Wayland the current output (the one a
	// window was last shown on, else the first), whole: the compositor
	// keeps the windows off the panels.
	virtual ScreenArea UsableArea() = 0;
	// Xft.dpi / 96 from the server's resources; 1 when unset or detached.
	// On Wayland the current output's (whole) scale.
	virtual float Scale() = 0;
	// Ends the display thread and closes the connection; from then on the
	// windows stay off-screen and queries get the last answer. Display::Get
	// calls it at exit, before Xlib's own teardown, so that the thread is
	// never inside Xlib while the process ends.
	virtual void Shutdown() = 0;
};

// Made by Display::Get when X11 is wanted. The display thread attaches to
// the named server at once and again whenever it was lost and a window
// asks for it. Destroying it ends the thread and closes the connection.
std::unique_ptr<Display> OpenX11Display(const char* name);

// Made by Display::Get when WAYLAND_DISPLAY is set: connected, with the
// compositor's globals and outputs read; nullptr, with the reason in *why,
// when there is no compositor there or it offers no layer-shell.
std::unique_ptr<Display> OpenWaylandDisplay(const char* name, std::string* why);

} // namespace quibo
