// The on-screen windows on a real X server (Xvfb under scripts/test) and,
// when one runs, a real PulseAudio server: screenshots of the root window,
// xwininfo's view of the windows, and pactl as the other program that
// changes the volume. Skipped without DISPLAY.

#include "DisplayTestSupport.h"
#include "MessageWindow.h"
#include "SinkState.h"
#include "VolumeView.h"
#include "VolumeWindow.h"
#include "interface/Screen.h"
#include "kernel/TestClock.h"
#include "media/MediaRoster.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

using namespace displaytest;

namespace
{

// The root window's pixels in a rect, as the X server shows them.
struct Screenshot {
	int32 width = 0, height = 0;
	std::string rgb;

	// Three bytes a pixel, row after row: with a width of 10, the pixel at (2, 1) starts at byte
	// 36. A pixel past the data counts as no match, so a failed or cut-short capture gives low
	// counts instead of a read out of bounds.
	bool Matches(int32 x, int32 y, rgb_color color) const
	{
		size_t at = (size_t(y) * width + x) * 3;
		return at + 2 < rgb.size() && uint8(rgb[at]) == color.red &&
		       uint8(rgb[at + 1]) == color.green && uint8(rgb[at + 2]) == color.blue;
	}
	int Count(rgb_color color) const
	{
		int count = 0;
		for (int32 y = 0; y < height; y++) {
			for (int32 x = 0; x < width; x++)
				count += Matches(x, y, color);
		}
		return count;
	}
};

Screenshot Shoot(BRect rect)
{
	Screenshot shot;
	// A BRect's right and bottom edges are themselves pixels, so a rect from 4 to 14 is 10 wide by
	// Width() but covers 11 columns.
	shot.width = int32(rect.Width()) + 1;
	shot.height = int32(rect.Height()) + 1;
	char geometry[64];
	snprintf(geometry, sizeof geometry, "%dx%d+%d+%d", shot.width, shot.height, int(rect.left),
	         int(rect.top));
	shot.rgb = Shell(std::string("import -silent -window root -crop ") + geometry +
	                 " -depth 8 rgb:- 2>/dev/null");
	return shot;
}

BRect OnScreen(BWindow* window)
{
	Locked lock(window);
	BRect frame = window->Frame();
	// The X window's position is the frame's, rounded.
	frame.OffsetTo(std::floor(frame.left + 0.5f), std::floor(frame.top + 0.5f));
	return frame;
}

std::string WindowInfo(BWindow* window)
{
	char id[32];
	snprintf(id, sizeof id, "0x%lx", window->_XWindow());
	return Shell(std::string("xwininfo -id ") + id + " 2>&1");
}

constexpr rgb_color kLetters = {50, 190, 255, 255};
constexpr rgb_color kGreen = {0, 255, 0, 255};
constexpr rgb_color kRed = {255, 0, 0, 255};

class OnScreenWindows : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (getenv("DISPLAY") == nullptr)
			GTEST_SKIP() << "no X display";
		// The headless test files set this variable; it has to be gone before a test body makes
		// its window.
		unsetenv("QUIBO_HEADLESS");
	}
	// The hide time is set on the class, not on one window, so it is put back to 5 seconds for the
	// next test.
	void TearDown() override { TimedWindow::SetHideTime(5000000); }
};

TEST_F(OnScreenWindows, MessageWindowShowsCentredAtTheBottomAndHidesLater)
{
	// The default delay, on a clock the test moves.
	TestClock clock;
	// Made after the clock, so it is destroyed first and quits while the test clock still exists.
	Owned<MessageWindow> window(new MessageWindow());
	window->ShowText("end of playlist");
	BRect frame = OnScreen(window.get());
	BRect screen = BScreen().Frame();
	EXPECT_NEAR(frame.left + frame.Width() / 2, screen.Width() / 2, 1);
	EXPECT_EQ(frame.bottom, screen.bottom);

	// Drawing reaches the X server some time after ShowText returns, so the screenshot is repeated
	// until enough letter pixels turn up.
	EXPECT_TRUE(Eventually([&] { return Shoot(frame).Count(kLetters) > 100; }))
	        << "light blue letters at the bottom centre";
	Screenshot shot = Shoot(frame);
	EXPECT_GT(shot.Count(rgb_color{0, 0, 0, 255}), shot.Count(kLetters)) << "on black";

	std::string tree = Shell("xwininfo -root -tree 2>&1");
	EXPECT_NE(tree.find("\"Message\""), std::string::npos) << tree;
	std::string info = WindowInfo(window.get());
	EXPECT_NE(info.find("Override Redirect State: yes"), std::string::npos) << info;
	EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;

	// 4.9 s falls just short of the 5 s delay, and the further 0.2 s makes 5.1 s, just past it.
	clock.Advance(4900000);
	window->_Image(); // a round trip: the window handles what it was sent
	EXPECT_NE(WindowInfo(window.get()).find("Map State: IsViewable"), std::string::npos)
	        << "still shown before its time is up";
	clock.Advance(200000);
	EXPECT_TRUE(Eventually(
	        [&] {
		        return WindowInfo(window.get()).find("Map State: IsUnMapped") != std::string::npos;
	        },
	        5000))
	        << "hidden once its time is up";
}

TEST_F(OnScreenWindows, VolumeBarsFollowThePulseAudioSink)
{
	int status = -1;
	Shell("pactl info >/dev/null 2>&1", &status);
	if (status != 0)
		GTEST_SKIP() << "no PulseAudio server";
	quibo::test::SinkState found;
	// A known start: the steps below count on 50% and on the first "mute" turning the sound off.
	Shell("pactl set-sink-mute @DEFAULT_SINK@ 0; pactl set-sink-volume @DEFAULT_SINK@ 50%");
	Owned<VolumeWindow> window(new VolumeWindow());
	ASSERT_STREQ(BMediaRoster::Roster()->MixerBackendName(), "pulse");
	VolumeView* view = window->View();
	// The view's frame is relative to the window, so the window's place on the screen is added to
	// it. The lock is given up before the screenshot, leaving the window free to draw meanwhile.
	auto barsShow = [&](rgb_color color) {
		BRect frame = OnScreen(window.get());
		BRect bars;
		{
			Locked lock(window.get());
			bars = view->Frame().OffsetByCopy(frame.left, frame.top);
		}
		return Shoot(bars).Count(color) > 20;
	};

	window->PostMessage(FourCC("mute"));
	EXPECT_TRUE(Eventually([] {
		return Shell("pactl get-sink-mute @DEFAULT_SINK@").find("yes") != std::string::npos;
	}));
	EXPECT_TRUE(Eventually([&] { return barsShow(kRed); })) << "red while muted";
	window->PostMessage(FourCC("mute"));
	EXPECT_TRUE(Eventually([&] { return barsShow(kGreen) && !barsShow(kRed); }));
	EXPECT_NE(Shell("pactl get-sink-mute @DEFAULT_SINK@").find("no"), std::string::npos);

	// One step is two points: 50 to 52, then two steps down to 48, which shows that neither of the
	// two posted messages was lost. The space in the search text keeps 152% from passing as 52%.
	window->PostMessage(FourCC("volu"));
	EXPECT_TRUE(Eventually([] {
		return Shell("pactl get-sink-volume @DEFAULT_SINK@").find(" 52%") != std::string::npos;
	})) << Shell("pactl get-sink-volume @DEFAULT_SINK@");
	window->PostMessage(FourCC("vold"));
	window->PostMessage(FourCC("vold"));
	EXPECT_TRUE(Eventually([] {
		return Shell("pactl get-sink-volume @DEFAULT_SINK@").find(" 48%") != std::string::npos;
	})) << Shell("pactl get-sink-volume @DEFAULT_SINK@");

	// Another program's change redraws the bars without showing the window.
	window->Hide();
	Shell("pactl set-sink-volume @DEFAULT_SINK@ 20%");
	EXPECT_TRUE(Eventually([&] {
		Locked lock(window.get());
		return std::abs(view->Volume(0) - 0.2f) < 0.01f;
	}));
	// Waits for whatever the change queued, so a wrong Show would have happened by the check.
	window->_Image();
	EXPECT_TRUE(window->IsHidden());
}

} // namespace
