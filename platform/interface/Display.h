// Platform internal: the display connection that puts the windows' images
// on the screen.
//
// On X11 (DISPLAY set, QUIBO_HEADLESS unset or 0) one process-wide
// connection runs on a thread of its own: each visible window gets an
// override-redirect X window (no border, never focused, raised above the
// others, on every workspace) into which its image is put. Changes of the
// root window's _NET_CURRENT_DESKTOP are posted to every registered window
// as kWorkspaceActivatedMessage. Headless there is no connection and the
// images stay off-screen. The thread sleeps in poll() until the X server or
// a window has something for it; it never wakes up on its own.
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

class Display
{
public:
	// The connection, made on first use; nullptr when headless.
	static Display* Get();
	// Whether windows stay off-screen (no DISPLAY, or QUIBO_HEADLESS=1).
	static bool IsHeadless();

	// The root window's size; 1024 x 768 headless.
	static void ScreenSize(int32* width, int32* height);

	virtual ~Display() = default;

	virtual void AddWindow(int32 looperId) = 0;
	// Forgets the window and destroys its X window.
	virtual void RemoveWindow(int32 looperId) = 0;
	// The latest state wins: presentations not yet applied are replaced.
	virtual void Present(int32 looperId, WindowPresentation presentation) = 0;
	// The X window that shows the given window, or 0 (for tests).
	virtual unsigned long XWindowFor(int32 looperId) = 0;
	virtual void RootSize(int32* width, int32* height) = 0;
};

// Made by Display::Get when X11 is available; nullptr if the connection
// cannot be opened.
std::unique_ptr<Display> OpenX11Display(const char* name);

} // namespace quibo
