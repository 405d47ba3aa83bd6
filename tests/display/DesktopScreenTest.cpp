// The on-screen windows on desktops unlike the plain test screen: a title
// wider than the screen, a bottom panel (a dock window's strut, or the
// root's _NET_WORKAREA), two monitors with the pointer on either, a larger
// Xft.dpi, no X display at all, and an X server that goes away and comes
// back. Each runs against an X server of this process's own (Xvfb, started
// here), since they change the desktop for every client; the windows'
// places are read back from the server and their pixels from screenshots.

#include "DisplayTestSupport.h"
#include "MessageWindow.h"
#include "PlayModeView.h"
#include "PlayStatusView.h"
#include "PlayStatusWindow.h"
#include "VolumeView.h"
#include "VolumeWindow.h"
#include "app/Message.h"
#include "interface/Screen.h"
#include "interface/StringView.h"
#include "kernel/OS.h"
#include "storage/Entry.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace displaytest;

namespace
{

constexpr rgb_color kLetters = {50, 190, 255, 255};
constexpr rgb_color kGreen = {0, 255, 0, 255};
const char* const kChildVariable = "QUIBO_DESKTOP_TEST_CHILD";
const char* const kNeedsX11 = "needs X11 or XWayland";

pid_t Spawn(const std::vector<std::string>& words)
{
	std::vector<char*> argv;
	for (const std::string& word : words)
		argv.push_back(const_cast<char*>(word.c_str()));
	argv.push_back(nullptr);
	pid_t pid = -1;
	if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
		return -1;
	return pid;
}

// An Xvfb of this test's own, 1024 x 768, that keeps its resources when its
// last client leaves (-noreset), so that xrandr and xrdb changes last.
class PrivateServer
{
public:
	// On a free display the first time, on the same one after Stop. The
	// numbers tried are far above those that servers which pick the lowest
	// free one take, so that no other server takes this one while it is
	// stopped.
	bool Start()
	{
		if (fNumber >= 0)
			return Launch(fNumber);
		for (int tries = 0; tries < 20; tries++) {
			if (Launch(300 + (getpid() + tries * 37) % 600))
				return true;
		}
		return false;
	}
	void Stop()
	{
		if (fPid > 0) {
			kill(fPid, SIGTERM);
			int status;
			waitpid(fPid, &status, 0);
		}
		fPid = -1;
	}
	std::string Name() const { return ":" + std::to_string(fNumber); }

private:
	// Starts a server on the display; false when it cannot (another one
	// holds the display, and this one ends at once).
	bool Launch(int number)
	{
		std::string name = ":" + std::to_string(number);
		fPid = Spawn({"Xvfb", name, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"});
		if (fPid <= 0)
			return false;
		bool ended = false;
		bool up = Eventually([&] {
			int status;
			if (waitpid(fPid, &status, WNOHANG) == fPid) {
				ended = true;
				return true;
			}
			::Display* x = XOpenDisplay(name.c_str());
			if (x)
				XCloseDisplay(x);
			return x != nullptr;
		});
		if (ended || !up) {
			if (!ended)
				Stop();
			fPid = -1;
			return false;
		}
		fNumber = number;
		return true;
	}

	pid_t fPid = -1;
	int fNumber = -1;
};

PrivateServer gServer;
bool gHaveServer = false;

class ServerEnvironment : public ::testing::Environment
{
public:
	void SetUp() override
	{
		if (getenv(kChildVariable) != nullptr)
			return;
		unsetenv("QUIBO_HEADLESS");
		// The volume window's mixer: the software one, its state in a
		// runtime folder of this test's own.
		setenv("QUIBO_MIXER", "software", 1);
		fRuntime = std::make_unique<TempDir>();
		setenv("XDG_RUNTIME_DIR", fRuntime->Path().c_str(), 1);
		if (system("command -v Xvfb >/dev/null 2>&1") != 0)
			return;
		gHaveServer = gServer.Start();
		if (gHaveServer)
			setenv("DISPLAY", gServer.Name().c_str(), 1);
	}
	void TearDown() override { gServer.Stop(); }

private:
	std::unique_ptr<TempDir> fRuntime;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment());

// The root window's pixels in a rect, as the X server shows them.
struct Screenshot {
	int32 width = 0, height = 0;
	std::vector<uint32> pixels;

	bool Matches(int32 x, int32 y, rgb_color color) const
	{
		if (x < 0 || y < 0 || x >= width || y >= height)
			return false;
		uint32 pixel = pixels[size_t(y) * width + x];
		return pixel == (uint32(color.red) << 16 | uint32(color.green) << 8 | color.blue);
	}
	int Count(rgb_color color, int32 left = 0, int32 right = -1) const
	{
		if (right < 0)
			right = width - 1;
		int count = 0;
		for (int32 y = 0; y < height; y++) {
			for (int32 x = left; x <= right; x++)
				count += Matches(x, y, color);
		}
		return count;
	}
};

class DesktopScreen : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (getenv(kChildVariable) != nullptr)
			GTEST_SKIP() << "run as a child of another test";
		if (!gHaveServer)
			GTEST_SKIP() << "no Xvfb";
		fX = XOpenDisplay(gServer.Name().c_str());
		ASSERT_NE(fX, nullptr);
		fRoot = DefaultRootWindow(fX);
	}
	void TearDown() override
	{
		if (fX)
			XCloseDisplay(fX);
	}

	Screenshot Shoot(BRect rect)
	{
		Screenshot shot;
		XImage* image =
		        XGetImage(fX, fRoot, int(rect.left), int(rect.top), unsigned(rect.Width() + 1),
		                  unsigned(rect.Height() + 1), AllPlanes, ZPixmap);
		if (image == nullptr)
			return shot;
		shot.width = image->width;
		shot.height = image->height;
		for (int y = 0; y < image->height; y++) {
			for (int x = 0; x < image->width; x++)
				shot.pixels.push_back(uint32(XGetPixel(image, x, y)) & 0xffffff);
		}
		XDestroyImage(image);
		return shot;
	}

	// Where the server shows the window once it is mapped: left, top,
	// right, bottom, edges included.
	bool Placed(BWindow* window, BRect* frame)
	{
		return Eventually([&] {
			Window xwindow = window->_XWindow();
			XWindowAttributes attributes;
			if (xwindow == 0 || !XGetWindowAttributes(fX, xwindow, &attributes) ||
			    attributes.map_state != IsViewable)
				return false;
			*frame = BRect(attributes.x, attributes.y, attributes.x + attributes.width - 1,
			               attributes.y + attributes.height - 1);
			return true;
		});
	}

	void SetRootCardinals(const char* name, std::vector<long> values)
	{
		Atom atom = XInternAtom(fX, name, False);
		if (values.empty())
			XDeleteProperty(fX, fRoot, atom);
		else
			XChangeProperty(fX, fRoot, atom, XA_CARDINAL, 32, PropModeReplace,
			                reinterpret_cast<unsigned char*>(values.data()), int(values.size()));
		XSync(fX, False);
	}

	// A panel as a dock window of the given rect that reserves the given
	// strut (left, right, top, bottom and their start and end).
	Window MakePanel(int x, int y, int width, int height, std::vector<long> strut)
	{
		XSetWindowAttributes attributes = {};
		attributes.override_redirect = True;
		Window panel =
		        XCreateWindow(fX, fRoot, x, y, unsigned(width), unsigned(height), 0, CopyFromParent,
		                      InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
		Atom type = XInternAtom(fX, "_NET_WM_WINDOW_TYPE", False);
		Atom dock = XInternAtom(fX, "_NET_WM_WINDOW_TYPE_DOCK", False);
		XChangeProperty(fX, panel, type, XA_ATOM, 32, PropModeReplace,
		                reinterpret_cast<unsigned char*>(&dock), 1);
		XChangeProperty(fX, panel, XInternAtom(fX, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
		                PropModeReplace, reinterpret_cast<unsigned char*>(strut.data()),
		                int(strut.size()));
		XMapWindow(fX, panel);
		XSync(fX, False);
		return panel;
	}

	void MovePointer(int x, int y)
	{
		XWarpPointer(fX, 0, fRoot, 0, 0, 0, 0, x, y);
		XSync(fX, False);
	}

	::Display* fX = nullptr;
	Window fRoot = 0;
};

// The play status window with a stand-in player, showing one file.
class StatusWindow
{
public:
	StatusWindow()
	{
		fPlayer = new FakePlayer();
		fPlayer->Run();
		fWindow.Reset(new PlayStatusWindow(fPlayer));
	}
	~StatusWindow()
	{
		fWindow.Reset();
		fPlayer->Lock();
		fPlayer->Quit();
	}
	void Show(const std::string& path, uint32 status)
	{
		entry_ref ref;
		BEntry(path.c_str()).GetRef(&ref);
		BMessage message(FourCC("bogs"));
		message.AddInt32("status", int32(status));
		message.AddRef("ref", &ref);
		fWindow->PostMessage(&message);
	}
	PlayStatusWindow* get() const { return fWindow.get(); }

private:
	FakePlayer* fPlayer;
	Owned<PlayStatusWindow> fWindow;
};

float TextWidth(BWindow* window, BStringView* view, const char* text)
{
	Locked lock(window);
	return std::ceil(view->StringWidth(text));
}

TEST_F(DesktopScreen, ATitleWiderThanTheScreenIsCutInTheMiddleAndTheWindowStaysOnIt)
{
	TempDir dir;
	std::string shortPath = dir.Path() + "/Short Song.ogg";
	std::string longPath = dir.Path() + "/Begin " + std::string(230, 'W') + " End.ogg";
	std::ofstream(shortPath) << "not audio";
	std::ofstream(longPath) << "not audio";
	StatusWindow status;
	BStringView* title = status.get()->StatusView()->TitleView();

	// A short title: the window is the text and 20 pixels wide (the symbol
	// and its room before the text, 4 pixels after it).
	status.Show(shortPath, FourCC("play"));
	BRect frame;
	ASSERT_TRUE(Placed(status.get(), &frame));
	float shortWidth = TextWidth(status.get(), title, "Short Song.ogg") + 20;
	EXPECT_TRUE(Eventually([&] {
		return Placed(status.get(), &frame) && frame.Width() == shortWidth;
	})) << frame.Width()
	    << " for " << shortWidth;
	EXPECT_EQ(frame.bottom, 767);

	status.Show(longPath, FourCC("play"));
	ASSERT_TRUE(Eventually([&] { return Placed(status.get(), &frame) && frame.Width() > 900; }));
	EXPECT_GT(TextWidth(status.get(), title, longPath.c_str()), 2000) << "wider than the screen";
	EXPECT_GE(frame.left, 0);
	EXPECT_LE(frame.right, 1023);
	EXPECT_EQ(frame.bottom, 767);
	// The play symbol at the left, letters up to the right end, and the
	// middle cut out: the ellipsis stands where the text would go on.
	Screenshot shot;
	EXPECT_TRUE(Eventually([&] {
		shot = Shoot(frame);
		return shot.Count(kGreen, 0, 15) > 20 && shot.Count(kLetters, shot.width - 40) > 20;
	})) << "symbol "
	    << shot.Count(kGreen, 0, 15) << ", end " << shot.Count(kLetters, shot.width - 40);
	{
		Locked lock(status.get());
		EXPECT_EQ(title->Truncation(), uint32(B_TRUNCATE_MIDDLE));
	}

	// The message window cuts a text too long at its end, and fits too.
	Owned<MessageWindow> message(new MessageWindow());
	message->ShowText(("added " + std::string(300, 'M')).c_str());
	ASSERT_TRUE(Placed(message.get(), &frame));
	EXPECT_GE(frame.left, 0);
	EXPECT_LE(frame.right, 1023);
	EXPECT_TRUE(Eventually([&] { return Shoot(frame).Count(kLetters) > 100; }));
}

TEST_F(DesktopScreen, APanelsStrutOrTheWorkAreaLiftsTheWindowAboveIt)
{
	Owned<MessageWindow> window(new MessageWindow());
	BRect frame;
	struct Case {
		const char* name;
		std::vector<long> strut; // of a dock window at the bottom, 40 high
		std::vector<long> workArea;
		float bottom;
		float centre;
	};
	const Case cases[] = {
	        {"no panel", {}, {}, 767, 511.5f},
	        {"bottom panel's strut", {0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1023}, {}, 727, 511.5f},
	        {"left panel's strut", {100, 0, 0, 0, 0, 767, 0, 0, 0, 0, 0, 0}, {}, 767, 561.5f},
	        {"work area", {}, {0, 0, 1024, 700}, 699, 511.5f},
	        {"work area before struts",
	         {0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1023},
	         {0, 20, 1024, 650},
	         669,
	         511.5f},
	};
	int round = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Window panel = c.strut.empty() ? 0 : MakePanel(0, 728, 1024, 40, c.strut);
		SetRootCardinals("_NET_WORKAREA", c.workArea);
		window->ShowText(round++ % 2 ? "panel test" : "another panel test");
		BRect screen = BScreen().Frame();
		EXPECT_EQ(screen.bottom, c.bottom);
		ASSERT_TRUE(Eventually([&] {
			return Placed(window.get(), &frame) && frame.bottom == c.bottom;
		})) << frame.bottom;
		EXPECT_NEAR((frame.left + frame.right) / 2, c.centre, 1);
		EXPECT_TRUE(Eventually([&] { return Shoot(frame).Count(kLetters) > 50; }))
		        << "shown above the panel";
		if (panel) {
			XDestroyWindow(fX, panel);
			XSync(fX, False);
		}
	}
	SetRootCardinals("_NET_WORKAREA", {});
}

TEST_F(DesktopScreen, TheWindowGoesToTheMonitorThatHoldsThePointer)
{
	int status = -1;
	Shell("command -v xrandr >/dev/null", &status);
	if (status != 0)
		GTEST_SKIP() << "no xrandr";
	std::string env = "DISPLAY=" + gServer.Name() + " ";
	// Two monitors side by side on part of the screen; the rest is the
	// screen's own monitor. A panel at the bottom of the right one only.
	Shell(env + "xrandr --setmonitor Left 512/135x768/203+0+0 none");
	Shell(env + "xrandr --setmonitor Right 256/68x768/203+512+0 none");
	ASSERT_NE(Shell(env + "xrandr --listmonitors").find("Right"), std::string::npos);
	Window panel = MakePanel(512, 738, 256, 30, {0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 512, 767});

	Owned<MessageWindow> window(new MessageWindow());
	struct Case {
		int pointerX;
		float centre;
		float bottom;
	};
	// Past both, the pointer is on the screen's own monitor, whose bottom
	// the right one's panel reaches too.
	const Case cases[] = {{100, 255.5f, 767}, {700, 639.5f, 737}, {900, 511.5f, 737}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.pointerX);
		MovePointer(c.pointerX, 300);
		window->ShowText(c.pointerX == 700 ? "on the right" : "on this monitor");
		BRect frame;
		ASSERT_TRUE(Eventually([&] {
			return Placed(window.get(), &frame) &&
			       std::fabs((frame.left + frame.right) / 2 - c.centre) <= 1;
		})) << frame.left
		    << " " << frame.right;
		EXPECT_EQ(frame.bottom, c.bottom);
		EXPECT_TRUE(Eventually([&] { return Shoot(frame).Count(kLetters) > 50; }));
	}
	XDestroyWindow(fX, panel);
	XSync(fX, False);
	Shell(env + "xrandr --delmonitor Left; " + env + "xrandr --delmonitor Right");
}

TEST_F(DesktopScreen, XftDpiScalesTheTextAndTheSymbol)
{
	int status = -1;
	Shell("command -v xrdb >/dev/null", &status);
	if (status != 0)
		GTEST_SKIP() << "no xrdb";
	std::string env = "DISPLAY=" + gServer.Name() + " ";
	TempDir dir;
	std::string path = dir.Path() + "/Scaled.ogg";
	std::ofstream(path) << "not audio";

	struct Measured {
		BRect frame;
		BRect symbol;
		int green = 0;
		BRect message;
	};
	// The same windows before and after the change: they follow it the
	// next time they are shown.
	StatusWindow shown;
	Owned<MessageWindow> message(new MessageWindow());
	auto measure = [&](Measured* out) {
		shown.Show(path, FourCC("emty"));
		ASSERT_TRUE(Placed(shown.get(), &out->frame));
		{
			Locked lock(shown.get());
			out->symbol = shown.get()->StatusView()->ModeView()->Frame();
		}
		// The stop symbol is a full green square.
		EXPECT_TRUE(Eventually([&] {
			out->green = Shoot(out->frame).Count(kGreen);
			return Placed(shown.get(), &out->frame) &&
			       out->green == int(std::pow(out->symbol.Width() + 1, 2));
		})) << out->green;
		message->ShowText("scaled");
		ASSERT_TRUE(Placed(message.get(), &out->message));
	};

	Measured plain, doubled;
	EXPECT_EQ(BScreen().Scale(), 1.0f);
	measure(&plain);
	EXPECT_EQ(plain.symbol, BRect(4, 4, 14, 14));

	Shell("echo 'Xft.dpi: 192' | " + env + "xrdb -nocpp -merge");
	ASSERT_TRUE(Eventually([] { return BScreen().Scale() == 2.0f; })) << BScreen().Scale();
	measure(&doubled);
	EXPECT_EQ(doubled.symbol, BRect(8, 8, 28, 28));
	EXPECT_NEAR(doubled.frame.Height() / plain.frame.Height(), 2, 0.15);
	EXPECT_NEAR(doubled.frame.Width() / plain.frame.Width(), 2, 0.15);
	EXPECT_NEAR(doubled.message.Height() / plain.message.Height(), 2, 0.15);
	EXPECT_NEAR(doubled.message.Width() / plain.message.Width(), 2, 0.15);
	EXPECT_EQ(plain.green, 121);
	EXPECT_EQ(doubled.green, 441);
	EXPECT_EQ(doubled.message.bottom, 767);

	Shell(env + "xrdb -remove");
	EXPECT_TRUE(Eventually([] { return BScreen().Scale() == 1.0f; }));
}

// The lengths of the runs of a colour along one row of a screenshot.
std::vector<int> Runs(const Screenshot& shot, int32 y, rgb_color color)
{
	std::vector<int> runs;
	int run = 0;
	for (int32 x = 0; x <= shot.width; x++) {
		if (x < shot.width && shot.Matches(x, y, color)) {
			run++;
		} else if (run > 0) {
			runs.push_back(run);
			run = 0;
		}
	}
	return runs;
}

// The volume window places itself at every volume key, as the others do:
// after the pointer moved to another monitor, after a panel came, after
// the desktop's scale changed. At 100 % every bar is whole.
TEST_F(DesktopScreen, TheVolumeWindowFollowsThePointerThePanelAndTheScale)
{
	int status = -1;
	Shell("command -v xrandr >/dev/null && command -v xrdb >/dev/null", &status);
	if (status != 0)
		GTEST_SKIP() << "no xrandr or xrdb";
	std::string env = "DISPLAY=" + gServer.Name() + " ";
	Owned<VolumeWindow> window(new VolumeWindow());
	// Made on the left half, with the pointer there and no panel.
	Shell(env + "xrandr --setmonitor Left 384/101x768/203+0+0 none");
	Shell(env + "xrandr --setmonitor Right 640/169x768/203+384+0 none");
	MovePointer(100, 300);
	for (int step = 0; step < 51; step++)
		window->PostMessage(FourCC("volu"));

	struct Case {
		const char* what;
		std::function<void()> change;
		float centre, bottom;
		float scale; // of the desktop
		int bar;     // the bars' width
	};
	Window panel = 0;
	const Case cases[] = {
	        {"as made", [] {}, 191.5f, 767, 1, 4},
	        {"pointer on the right monitor", [&] { MovePointer(800, 300); }, 703.5f, 767, 1, 4},
	        {"a panel on the right monitor",
	         [&] {
		         panel = MakePanel(384, 728, 640, 40, {0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 384, 1023});
	         },
	         703.5f, 727, 1, 4},
	        // 144 dpi: a scale of 1.5, the bars in whole multiples of 4.
	        {"Xft.dpi 144",
	         [&] {
		         Shell("echo 'Xft.dpi: 144' | " + env + "xrdb -nocpp -merge");
		         ASSERT_TRUE(Eventually([] { return BScreen().Scale() == 1.5f; }));
	         },
	         703.5f, 727, 1.5f, 8},
	};
	BRect first;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		c.change();
		window->PostMessage(FourCC("volu"));
		BRect frame;
		// Both sides: on a busy machine the window's new size can reach
		// the screen one side at a time.
		auto sized = [&] {
			return first.Width() <= 0 ||
			       (std::fabs(frame.Width() / first.Width() - c.scale) < 0.05f * c.scale &&
			        std::fabs(frame.Height() / first.Height() - c.scale) < 0.15f);
		};
		ASSERT_TRUE(Eventually([&] {
			return Placed(window.get(), &frame) &&
			       std::fabs((frame.left + frame.right) / 2 - c.centre) <= 1 &&
			       frame.bottom == c.bottom && sized();
		})) << frame.left
		    << " " << frame.right << " " << frame.bottom;
		if (first.Width() <= 0)
			first = frame;
		EXPECT_NEAR(frame.Height() / first.Height(), c.scale, 0.15);
		BRect bars;
		{
			Locked lock(window.get());
			EXPECT_EQ(window->View()->Volume(0), 1.0f);
			bars = window->View()->Frame().OffsetByCopy(frame.left, frame.top);
		}
		// Every bar of the full row, the last too, is whole on its bottom
		// line.
		std::vector<int> runs;
		EXPECT_TRUE(Eventually([&] {
			runs = Runs(Shoot(bars), int32(bars.Height()), kGreen);
			return runs.size() > 30 && runs.back() == c.bar;
		})) << runs.size();
		for (size_t i = 0; i < runs.size(); i++)
			EXPECT_EQ(runs[i], c.bar) << "bar " << i << " of " << runs.size();
	}
	Shell(env + "xrdb -remove");
	EXPECT_TRUE(Eventually([] { return BScreen().Scale() == 1.0f; }));
	XDestroyWindow(fX, panel);
	XSync(fX, False);
	Shell(env + "xrandr --delmonitor Left; " + env + "xrandr --delmonitor Right");
}

// Run by the next test in a process of its own, with the DISPLAY it was
// given: shows a text twice and ends.
TEST(DesktopScreenChild, ShowsTwice)
{
	if (getenv(kChildVariable) == nullptr)
		GTEST_SKIP() << "only as a child";
	Owned<MessageWindow> window(new MessageWindow());
	window->ShowText("first");
	window->ShowText("second");
	EXPECT_EQ(BScreen().Frame(), BRect(0, 0, 1023, 767));
}

TEST_F(DesktopScreen, WithoutAnXDisplaySaysOnceThatItNeedsOne)
{
	char self[4096];
	ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
	ASSERT_GT(length, 0);
	self[length] = '\0';
	struct Case {
		const char* name;
		const char* display; // nullptr: unset
	} const cases[] = {{"DISPLAY unset", nullptr}, {"no server there", ":4711"}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::string command = std::string("env -u QUIBO_HEADLESS -u DISPLAY ") + kChildVariable +
		                      "=1 " + (c.display ? std::string("DISPLAY=") + c.display : "") +
		                      " '" + self + "' --gtest_filter=DesktopScreenChild.* 2>&1";
		int status = -1;
		std::string output = Shell(command, &status);
		EXPECT_EQ(status, 0) << output;
		size_t first = output.find(kNeedsX11);
		EXPECT_NE(first, std::string::npos) << output;
		EXPECT_EQ(output.find(kNeedsX11, first + 1), std::string::npos) << "once: " << output;
	}
}

// Last: it takes the server away and starts another on the same display.
TEST_F(DesktopScreen, RunsOnWhenTheXServerGoesAndAttachesAgainWhenItIsBack)
{
	Owned<MessageWindow> window(new MessageWindow());
	window->ShowText("before");
	BRect frame;
	ASSERT_TRUE(Placed(window.get(), &frame));

	XCloseDisplay(fX);
	fX = nullptr;
	gServer.Stop();
	// The program runs on, its windows off-screen, and asks no server.
	window->ShowText("while it is away");
	EXPECT_TRUE(Eventually([&] { return window->_XWindow() == 0; }));
	window->ShowText("still away");
	EXPECT_EQ(BScreen().Frame(), BRect(0, 0, 1023, 767));

	ASSERT_TRUE(gServer.Start());
	fX = XOpenDisplay(gServer.Name().c_str());
	ASSERT_NE(fX, nullptr);
	fRoot = DefaultRootWindow(fX);
	// The next command brings the window back on the new server.
	window->ShowText("back again");
	ASSERT_TRUE(Placed(window.get(), &frame));
	EXPECT_EQ(frame.bottom, 767);
	EXPECT_TRUE(Eventually([&] { return Shoot(frame).Count(kLetters) > 50; }));
}

} // namespace
