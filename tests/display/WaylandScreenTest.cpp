// The on-screen windows on a Wayland compositor without an X server: sway
// on its headless back end, started here, with swaybar as the panel at the
// bottom. The windows are layer-shell surfaces; grim's screenshots of the
// output say where they are and what they show, at output scale 1 and 2.

#include "DisplayTestSupport.h"
#include "MessageWindow.h"
#include "PlayStatusView.h"
#include "SwaySession.h"
#include "VolumeView.h"
#include "VolumeWindow.h"
#include "interface/Screen.h"
#include "kernel/TestClock.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <wayland-server.h>

using namespace displaytest;
using quibo::test::SwaySession;
using quibo::test::SwayShot;

namespace
{

const char* const kChildVariable = "QUIBO_WAYLAND_TEST_CHILD";
constexpr int kOutputWidth = 1280, kOutputHeight = 720;
// The panel's height in the output's units, and the colours of the output
// and of the panel.
constexpr int kPanelHeight = 40;
constexpr uint32_t kDesktop = 0x204060;
constexpr uint32_t kPanel = 0x603010;
constexpr uint32_t kLetters = 0x32BEFF; // the windows' text, 50 190 255
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlack = 0x000000;

const char* const kConfig =
        R"(output HEADLESS-1 mode 1280x720 position 0 0 scale 1 bg #204060 solid_color
bar {
	position bottom
	mode dock
	height 40
	workspace_buttons no
	colors {
		background #603010
		statusline #603010
	}
}
)";

SwaySession gSway;
std::string gWhyNot;
// The X display the test was given, before it took DISPLAY away.
std::string gXDisplay;

class SwayEnvironment : public ::testing::Environment
{
public:
	void SetUp() override
	{
		if (getenv(kChildVariable) != nullptr)
			return;
		if (!SwaySession::Available(&gWhyNot))
			return;
		if (!gSway.Start(kConfig, &gWhyNot)) {
			gSway.Stop();
			return;
		}
		unsetenv("QUIBO_HEADLESS");
		if (const char* x = getenv("DISPLAY"))
			gXDisplay = x;
		unsetenv("DISPLAY");
		setenv("WAYLAND_DISPLAY", gSway.WaylandSocket().c_str(), 1);
		setenv("QUIBO_MIXER", "software", 1);
		fRuntime = std::make_unique<TempDir>();
		setenv("XDG_RUNTIME_DIR", fRuntime->Path().c_str(), 1);
	}
	void TearDown() override { gSway.Stop(); }

private:
	std::unique_ptr<TempDir> fRuntime;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SwayEnvironment());

// Where a window shows on the output: the box of the pixels above the panel
// that are not the desktop's; left > right when there are none.
struct Box {
	int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
	int Width() const { return right - left + 1; }
	int Height() const { return bottom - top + 1; }
	bool Empty() const { return right < left; }
};

Box WindowBox(const SwayShot& shot, int panelTop)
{
	Box box;
	for (int y = 0; y < std::min(panelTop, shot.height); y++) {
		for (int x = 0; x < shot.width; x++) {
			if (shot.At(x, y) == kDesktop)
				continue;
			box.left = std::min(box.left, x);
			box.right = std::max(box.right, x);
			box.top = std::min(box.top, y);
			box.bottom = std::max(box.bottom, y);
		}
	}
	return box;
}

int Count(const SwayShot& shot, const Box& box, uint32_t colour)
{
	int count = 0;
	for (int y = box.top; y <= box.bottom; y++) {
		for (int x = box.left; x <= box.right; x++)
			count += shot.At(x, y) == colour;
	}
	return count;
}

class WaylandScreen : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (getenv(kChildVariable) != nullptr)
			GTEST_SKIP() << "run as a child of another test";
		if (gSway.WaylandSocket().empty()) {
			if (!SwaySession::Available(&gWhyNot))
				GTEST_SKIP() << gWhyNot;
			FAIL() << gWhyNot;
		}
	}
	void TearDown() override
	{
		if (!gSway.WaylandSocket().empty())
			SetScale(1);
	}

	void SetScale(int scale)
	{
		ASSERT_EQ(gSway.Message("output HEADLESS-1 scale " + std::to_string(scale)), 0);
		ASSERT_TRUE(Eventually([&] { return BScreen().Scale() == float(scale); }))
		        << BScreen().Scale();
	}

	// Waits until the output shows a window of the frame's size, centred at
	// the bottom just above the panel; the box and the shot it was seen in.
	::testing::AssertionResult ShownAboveThePanel(BWindow* window, int scale, Box* box,
	                                              SwayShot* shot)
	{
		const int panelTop = kOutputHeight - kPanelHeight * scale;
		BRect frame;
		bool seen = Eventually(
		        [&] {
			        {
				        Locked lock(window);
				        frame = window->Frame();
			        }
			        *shot = gSway.Shoot();
			        *box = WindowBox(*shot, panelTop);
			        return !box->Empty() && box->Width() == int(frame.Width()) + 1 &&
			               box->Height() == int(frame.Height()) + 1 && box->bottom == panelTop - 1;
		        },
		        10000);
		if (!seen)
			return ::testing::AssertionFailure()
			       << "a window of " << frame.Width() + 1 << " x " << frame.Height() + 1
			       << " above the panel at " << panelTop << "; seen " << box->left << ","
			       << box->top << " to " << box->right << "," << box->bottom;
		// Centred: the free columns either side differ by at most one unit.
		int leftGap = box->left, rightGap = kOutputWidth - 1 - box->right;
		if (std::abs(leftGap - rightGap) > 2 * scale)
			return ::testing::AssertionFailure()
			       << "not centred: " << leftGap << " left, " << rightGap << " right";
		// The panel is still the panel under it: the window does not cover it.
		for (int x = box->left; x <= box->right; x++) {
			if (shot->At(x, panelTop) != kPanel || shot->At(x, kOutputHeight - 1) != kPanel)
				return ::testing::AssertionFailure() << "the panel is covered at " << x;
		}
		return ::testing::AssertionSuccess();
	}
};

// The message, play status and volume windows, each shown by what shows it
// in the player, with their text (the volume window: its bars).
TEST_F(WaylandScreen, TheWindowsShowCentredAtTheBottomAboveThePanel)
{
	TempDir dir;
	const std::string song = dir.Path() + "/A Song Title.ogg";
	std::ofstream(song) << "not audio";
	Owned<MessageWindow> message(new MessageWindow());
	StatusWindow status;
	Owned<VolumeWindow> volume(new VolumeWindow());

	struct Case {
		const char* what;
		BWindow* window;
		std::function<void()> show;
		uint32_t ink; // the colour of what it shows
		int least;    // pixels of it at least
	} const cases[] = {
	        {"message", message.get(), [&] { message->ShowText("end of playlist"); }, kLetters,
	         100},
	        {"title", status.get(), [&] { status.Show(song, FourCC("play")); }, kLetters, 100},
	        {"volume", volume.get(), [&] { volume->PostMessage(FourCC("volu")); }, kGreen, 50},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		c.show();
		Box box;
		SwayShot shot;
		ASSERT_TRUE(ShownAboveThePanel(c.window, 1, &box, &shot));
		EXPECT_TRUE(Eventually([&] { return Count(gSway.Shoot(), box, c.ink) >= c.least; }))
		        << Count(gSway.Shoot(), box, c.ink);
		EXPECT_GT(Count(gSway.Shoot(), box, kBlack), 0) << "on black";
	}
	// Showing one hides the others: the volume window alone is left.
	EXPECT_EQ(WindowBox(gSway.Shoot(), kOutputHeight - kPanelHeight).Width(),
	          int(volume->Frame().Width()) + 1);
}

// The hide time on a clock the test moves: still there a moment before,
// gone once it is up.
TEST_F(WaylandScreen, AWindowHidesOnTime)
{
	TestClock clock;
	Owned<MessageWindow> window(new MessageWindow());
	window->ShowText("hides on time");
	Box box;
	SwayShot shot;
	ASSERT_TRUE(ShownAboveThePanel(window.get(), 1, &box, &shot));

	clock.Advance(4900000);
	window->_Image(); // a round trip: the window handles what it was sent
	EXPECT_FALSE(WindowBox(gSway.Shoot(), kOutputHeight - kPanelHeight).Empty())
	        << "still shown before its time is up";
	clock.Advance(200000);
	EXPECT_TRUE(Eventually([] {
		return WindowBox(gSway.Shoot(), kOutputHeight - kPanelHeight).Empty();
	})) << "hidden once its time is up";

	// And shown again, as a new surface, at the next text.
	window->ShowText("back again");
	EXPECT_TRUE(ShownAboveThePanel(window.get(), 1, &box, &shot));
}

// At output scale 2 the windows are drawn at twice the size into buffers of
// that scale: the compositor puts them 1:1 on the output, so the volume
// bars are exactly 8 pixels wide and every pixel of their row is bar or gap,
// with nothing blended at an edge; the text is twice as tall.
TEST_F(WaylandScreen, AtScaleTwoTheEdgesAreSharp)
{
	Owned<MessageWindow> message(new MessageWindow());
	message->ShowText("scaled text");
	Box plain;
	SwayShot shot;
	ASSERT_TRUE(ShownAboveThePanel(message.get(), 1, &plain, &shot));

	SetScale(2);
	message->ShowText("scaled text");
	Box doubled;
	ASSERT_TRUE(ShownAboveThePanel(message.get(), 2, &doubled, &shot));
	EXPECT_NEAR(double(doubled.Height()) / plain.Height(), 2, 0.15);
	EXPECT_NEAR(double(doubled.Width()) / plain.Width(), 2, 0.15);
	EXPECT_TRUE(Eventually([&] { return Count(gSway.Shoot(), doubled, kLetters) > 200; }));

	Owned<VolumeWindow> volume(new VolumeWindow());
	for (int step = 0; step < 51; step++)
		volume->PostMessage(FourCC("volu"));
	Box box;
	ASSERT_TRUE(ShownAboveThePanel(volume.get(), 2, &box, &shot));
	BRect bars;
	{
		Locked lock(volume.get());
		ASSERT_EQ(volume->View()->Volume(0), 1.0f);
		bars = volume->View()->Frame();
	}
	// The bars' bottom row, in output pixels.
	const int y = box.top + int(bars.bottom);
	std::vector<int> runs;
	EXPECT_TRUE(Eventually([&] {
		shot = gSway.Shoot();
		runs.clear();
		int run = 0;
		for (int x = box.left + int(bars.left); x <= box.left + int(bars.right) + 1; x++) {
			if (shot.At(x, y) == kGreen) {
				run++;
			} else if (run > 0) {
				runs.push_back(run);
				run = 0;
			}
		}
		return runs.size() > 20;
	})) << runs.size();
	for (size_t i = 0; i < runs.size(); i++)
		EXPECT_EQ(runs[i], 8) << "bar " << i << " of " << runs.size();
	int blended = 0;
	for (int x = box.left + int(bars.left); x <= box.left + int(bars.right); x++)
		blended += shot.At(x, y) != kGreen && shot.At(x, y) != kBlack;
	EXPECT_EQ(blended, 0) << "pixels between bar and gap";
}

// A compositor that offers wl_compositor and wl_shm and nothing more (no
// layer-shell), on a thread of its own, its socket in the runtime folder.
class BareCompositor
{
public:
	BareCompositor()
	{
		fDisplay = wl_display_create();
		const char* socket = fDisplay ? wl_display_add_socket_auto(fDisplay) : nullptr;
		if (socket == nullptr || wl_display_init_shm(fDisplay) != 0 ||
		    wl_global_create(fDisplay, &wl_compositor_interface, 4, nullptr, Bind) == nullptr)
			return;
		fSocket = std::string(getenv("XDG_RUNTIME_DIR")) + "/" + socket;
		fThread = std::thread([this] {
			wl_event_loop* loop = wl_display_get_event_loop(fDisplay);
			while (!fQuit) {
				wl_display_flush_clients(fDisplay);
				wl_event_loop_dispatch(loop, 20);
			}
		});
	}
	~BareCompositor()
	{
		fQuit = true;
		if (fThread.joinable())
			fThread.join();
		if (fDisplay)
			wl_display_destroy(fDisplay);
	}
	const std::string& Socket() const { return fSocket; }

private:
	// The client binds it and asks nothing of it.
	static void Bind(wl_client* client, void*, uint32_t version, uint32_t id)
	{
		wl_resource* resource = wl_resource_create(client, &wl_compositor_interface,
		                                           int(std::min(version, 4u)), id);
		if (resource)
			wl_resource_set_implementation(resource, nullptr, nullptr, nullptr);
	}

	wl_display* fDisplay = nullptr;
	std::string fSocket;
	std::atomic<bool> fQuit{false};
	std::thread fThread;
};

// Run by the next test in a process of its own: shows a text and ends.
TEST(WaylandScreenChild, ShowsOnce)
{
	if (getenv(kChildVariable) == nullptr)
		GTEST_SKIP() << "only as a child";
	Owned<MessageWindow> window(new MessageWindow());
	window->ShowText("chosen");
}

// The back end is chosen at run time and said once: the compositor's
// layer-shell where there is one; without one (no compositor at
// WAYLAND_DISPLAY, or one without layer-shell), X11 where DISPLAY is set,
// else off-screen.
TEST_F(WaylandScreen, TheChoiceIsSaidOnce)
{
	char self[4096];
	ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
	ASSERT_GT(length, 0);
	self[length] = '\0';
	BareCompositor bare;
	ASSERT_FALSE(bare.Socket().empty());
	const std::string noLayerShell = "the Wayland compositor \"" + bare.Socket() +
	                                 "\": it offers no layer-shell (zwlr_layer_shell_v1); ";
	struct Case {
		const char* what;
		std::string wayland, x;
		std::string said;
	} cases[] = {
	        {"sway", gSway.WaylandSocket(), "", "windows are layer-shell surfaces of the Wayland"},
	        {"no compositor there", "/nonexistent/wayland-0", "",
	         "cannot connect: No such file or directory; the on-screen display needs X11 or "
	         "XWayland"},
	        {"no layer-shell, no X", bare.Socket(), "",
	         noLayerShell + "the on-screen display needs X11 or XWayland"},
	        {"no layer-shell, X", bare.Socket(), gXDisplay,
	         noLayerShell + "windows go through X11 on \"" + gXDisplay + "\""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		if (c.what == std::string("no layer-shell, X") && gXDisplay.empty())
			continue; // no X server given to the test
		std::string command = std::string("env -u DISPLAY ") + kChildVariable +
		                      "=1 WAYLAND_DISPLAY='" + c.wayland + "' " +
		                      (c.x.empty() ? "" : "DISPLAY='" + c.x + "' ") + "'" + self +
		                      "' --gtest_filter=WaylandScreenChild.* 2>&1";
		int status = -1;
		std::string output = Shell(command, &status);
		EXPECT_EQ(status, 0) << output;
		size_t first = output.find(c.said);
		EXPECT_NE(first, std::string::npos) << output;
		EXPECT_EQ(output.find("display: ", output.find("display: ") + 1), std::string::npos)
		        << "once: " << output;
	}
}

} // namespace
