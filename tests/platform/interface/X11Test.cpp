// The X11 presenter against a real X server (Xvfb under scripts/test): a
// shown window is an override-redirect X window with the window's pixels,
// hiding unmaps it, and a change of the current desktop reaches
// WorkspaceActivated. Skipped when DISPLAY is unset.

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) clash with its names.

#include "interface/Alert.h"
#include "interface/Screen.h"
#include "interface/View.h"
#include "interface/Window.h"
#include "kernel/OS.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace
{

constexpr rgb_color kBlue = {20, 40, 250, 255};

bool Eventually(const std::function<bool()>& condition, int milliseconds = 5000)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
	while (!condition()) {
		if (std::chrono::steady_clock::now() > until)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return true;
}

class WorkspaceWindow : public BWindow
{
public:
	WorkspaceWindow(BRect frame)
	    : BWindow(frame, "X11Test", B_NO_BORDER_WINDOW_LOOK, B_FLOATING_ALL_WINDOW_FEEL,
	              B_AVOID_FOCUS, B_ALL_WORKSPACES)
	{
	}
	void WorkspaceActivated(int32 workspace, bool active) override
	{
		lastWorkspace = workspace;
		if (active)
			activations++;
	}
	std::atomic<int> activations{0};
	std::atomic<int32> lastWorkspace{-1};
};

class X11Presenter : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (getenv("DISPLAY") == nullptr)
			GTEST_SKIP() << "no X display";
		unsetenv("QUIBO_HEADLESS");
		fX = XOpenDisplay(nullptr);
		ASSERT_NE(fX, nullptr);
	}
	void TearDown() override
	{
		if (fX)
			XCloseDisplay(fX);
	}

	XWindowAttributes Attributes(Window window)
	{
		XWindowAttributes attributes = {};
		XGetWindowAttributes(fX, window, &attributes);
		return attributes;
	}

	// The colour the X server shows at a root position.
	uint32 RootPixel(int x, int y)
	{
		XImage* image = XGetImage(fX, DefaultRootWindow(fX), x, y, 1, 1, AllPlanes, ZPixmap);
		if (image == nullptr)
			return 0;
		uint32 pixel = uint32(XGetPixel(image, 0, 0)) & 0xffffff;
		XDestroyImage(image);
		return pixel;
	}

	::Display* fX = nullptr;
};

TEST_F(X11Presenter, ShowsAnOverrideRedirectWindowWithThePixelsAndHidesIt)
{
	BRect screen = BScreen().Frame();
	EXPECT_EQ(screen.Width() + 1, DisplayWidth(fX, DefaultScreen(fX)));
	EXPECT_EQ(screen.Height() + 1, DisplayHeight(fX, DefaultScreen(fX)));

	WorkspaceWindow* window = new WorkspaceWindow(BRect(100, 200, 139, 219));
	BView* view = new BView(window->Bounds(), "Blue", B_FOLLOW_ALL_SIDES, B_WILL_DRAW);
	view->SetViewColor(kBlue);
	window->Lock();
	window->AddChild(view);
	window->Show();
	window->Unlock();

	ASSERT_TRUE(Eventually([&] { return RootPixel(120, 210) == 0x1428fa; }))
	        << std::hex << RootPixel(120, 210);
	Window xwindow = window->_XWindow();
	ASSERT_NE(xwindow, 0u);
	XWindowAttributes attributes = Attributes(xwindow);
	EXPECT_TRUE(attributes.override_redirect);
	EXPECT_EQ(attributes.map_state, IsViewable);
	EXPECT_EQ(attributes.x, 100);
	EXPECT_EQ(attributes.y, 200);
	EXPECT_EQ(attributes.width, 40);
	EXPECT_EQ(attributes.height, 20);

	window->Lock();
	window->MoveTo(300, 250);
	window->Unlock();
	EXPECT_TRUE(Eventually([&] { return RootPixel(320, 260) == 0x1428fa; }));

	window->Lock();
	window->Hide();
	window->Unlock();
	EXPECT_TRUE(Eventually([&] { return Attributes(xwindow).map_state == IsUnmapped; }));

	// A change of the current desktop reaches every window.
	Atom desktop = XInternAtom(fX, "_NET_CURRENT_DESKTOP", False);
	long value = 3;
	XChangeProperty(fX, DefaultRootWindow(fX), desktop, XA_CARDINAL, 32, PropModeReplace,
	                reinterpret_cast<unsigned char*>(&value), 1);
	XFlush(fX);
	EXPECT_TRUE(Eventually([&] { return window->activations > 0; }));
	EXPECT_EQ(window->lastWorkspace.load(), 3);
	value = 0;
	XChangeProperty(fX, DefaultRootWindow(fX), desktop, XA_CARDINAL, 32, PropModeReplace,
	                reinterpret_cast<unsigned char*>(&value), 1);
	XFlush(fX);

	window->Lock();
	window->Quit();
	EXPECT_TRUE(Eventually([&] {
		XSync(fX, False);
		Window root, parent, *children = nullptr;
		unsigned int count = 0;
		XQueryTree(fX, DefaultRootWindow(fX), &root, &parent, &children, &count);
		bool found = false;
		for (unsigned int i = 0; i < count; i++)
			found = found || children[i] == xwindow;
		if (children)
			XFree(children);
		return !found;
	})) << "the X window goes with the window";
}

TEST_F(X11Presenter, AlertWaitsForItsButton)
{
	std::atomic<int32> result{-1};
	std::thread shown([&] {
		result = (new BAlert("Fatal Error", "Something broke", "Doh!", nullptr, nullptr,
		                     B_WIDTH_AS_USUAL, B_STOP_ALERT))
		                 ->Go();
	});
	// Found by its title; Return answers it as the button does (typed with
	// the pointer on it: without a window manager the focus follows it).
	std::string search = "xdotool search --name '^Fatal Error$' 2>/dev/null";
	EXPECT_TRUE(Eventually([&] {
		FILE* pipe = popen(search.c_str(), "r");
		char line[64] = "";
		bool found = pipe && fgets(line, sizeof line, pipe) != nullptr;
		if (pipe)
			pclose(pipe);
		return found;
	}));
	snooze(100000);
	EXPECT_EQ(result.load(), -1) << "Go waits for an answer";
	EXPECT_EQ(
	        system((search + " | head -1 | xargs -I{} xdotool mousemove --window {} 5 5 key Return")
	                       .c_str()),
	        0);
	EXPECT_TRUE(Eventually([&] { return result.load() == 0; }));
	if (result.load() != 0) {
		// Close it some other way so that the thread ends.
		system("xdotool search --name '^Fatal Error$' windowkill 2>/dev/null");
	}
	shown.join();
}

} // namespace
