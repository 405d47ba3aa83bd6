// The volume window against the software mixer (a state file of this
// test's own runtime folder), on the headless backend: the three commands,
// change notices from another writer, the bar row's pixels, and the gain
// responses.

#include "DisplayTestSupport.h"
#include "VolumeView.h"
#include "VolumeWindow.h"
#include "app/Message.h"
#include "media/MediaRoster.h"
#include "media/mixer/ParameterWeb.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

using namespace displaytest;

namespace
{

// Pixels are compared for equality with these: green for a lit bar, red for one while muted, black
// for the gaps and unlit cells.
constexpr rgb_color kGreen = {0, 255, 0, 255};
constexpr rgb_color kRed = {255, 0, 0, 255};
constexpr rgb_color kBlack = {0, 0, 0, 255};

// The software mixer keeps its state in the runtime folder: one of our own.
class SoftwareMixer : public ::testing::Environment
{
public:
	// GoogleTest runs this before it constructs a test's fixture, so the OtherProgram members
	// already find the variables set.
	void SetUp() override
	{
		setenv("QUIBO_HEADLESS", "1", 1);
		setenv("QUIBO_MIXER", "software", 1);
		// A death test's child needs no mixer and ends without cleaning up.
		if (!GTEST_FLAG_GET(internal_run_death_test).empty())
			return;
		fRuntime = std::make_unique<TempDir>();
		setenv("XDG_RUNTIME_DIR", fRuntime->Path().c_str(), 1);
	}
	void TearDown() override { fRuntime.reset(); }

private:
	std::unique_ptr<TempDir> fRuntime;
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership and
// deletes the environment, hence the bare new.
auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SoftwareMixer);

// Another program's hold on the mixer: a web of its own.
class OtherProgram
{
public:
	OtherProgram()
	{
		BMediaRoster* roster = BMediaRoster::Roster();
		media_node node;
		EXPECT_EQ(roster->GetAudioOutput(&node), B_OK);
		BParameterWeb* web = nullptr;
		EXPECT_EQ(roster->GetParameterWebFor(node, &web), B_OK);
		// The web belongs to the caller from here on. A failed lookup only records a test failure
		// and leaves fWeb null, which the setters would then dereference.
		fWeb.reset(web);
	}
	void SetVolume(float left, float right)
	{
		// One float per channel, left first; the size passed is that of both together.
		float values[2] = {left, right};
		Volume()->SetValue(values, sizeof values, 0);
	}
	void SetMute(int32 muted) { fWeb->ParameterAt(1)->SetValue(&muted, sizeof muted, 0); }
	// The tests rely on the web's order: index 1 is the mute switch, index 2 the volume. The cast
	// yields null if index 2 is some other kind of parameter.
	BContinuousParameter* Volume()
	{
		return dynamic_cast<BContinuousParameter*>(fWeb->ParameterAt(2));
	}

private:
	std::unique_ptr<BParameterWeb> fWeb;
};

class Volume : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The mixer's state outlives a single test, so volume and mute are put back to known
		// values before the window is made.
		fOther.SetVolume(0.5f, 0.5f);
		fOther.SetMute(0);
		fWindow.Reset(new VolumeWindow());
		fView = fWindow->View();
	}

	// Posts a command as the application does and waits until it is handled.
	void Command(const char* code)
	{
		// FourCC takes a reference to a five-char array, as a literal gives it. The cast makes the
		// pointer fit, so code must be four characters and a terminator.
		uint32 what = FourCC((const char(&)[5]) * code);
		fWindow->PostMessage(what);
		// A round trip through the window's thread: it returns after the command queued before it
		// has been handled.
		fWindow->_Image();
	}

	float ViewVolume(int32 channel)
	{
		Locked lock(fWindow.get());
		return fView->Volume(channel);
	}

	int32 ViewMuted()
	{
		Locked lock(fWindow.get());
		return fView->Muted();
	}

	// The bottom pixel of the first bar.
	rgb_color FirstBar()
	{
		quibo::PixelImage image = fWindow->_Image();
		Locked lock(fWindow.get());
		BRect frame = fView->Frame();
		return image.At(int32(frame.left) + 1, int32(frame.bottom));
	}

	// Declared before fWindow, so it is built first and destroyed last.
	OtherProgram fOther;
	Owned<VolumeWindow> fWindow;
	VolumeView* fView = nullptr;
};

TEST_F(Volume, LaysOutTheLabelAndTheBarsAtTheBottom)
{
	Locked lock(fWindow.get());
	EXPECT_STREQ(fWindow->Title(), "Volume");
	EXPECT_TRUE(fWindow->IsHidden());
	BView* background = fWindow->ChildAt(0);
	ASSERT_NE(background, nullptr);
	BView* label = background->ChildAt(0);
	ASSERT_NE(label, nullptr);
	BRect labelFrame = label->Frame();
	BRect viewFrame = fView->Frame();
	// Frames include their last pixel, so the next free column is right + 1.
	EXPECT_EQ(viewFrame.left, labelFrame.right + 1);
	EXPECT_EQ(viewFrame.top, 2);
	EXPECT_EQ(fWindow->Bounds().Height(), labelFrame.Height());
	EXPECT_EQ(fWindow->Bounds().Width(), viewFrame.right + 2);
	EXPECT_EQ(viewFrame.bottom, fWindow->Bounds().bottom - 2) << "follows all sides";
	BRect frame = fWindow->Frame();
	// The screen is 1024 by 768, with last column 1023 and last row 767. A window of width 200
	// would start at (1023 - 200) * 0.5 = 411.5.
	EXPECT_FLOAT_EQ(frame.left, (1023 - frame.Width()) * 0.5f);
	EXPECT_FLOAT_EQ(frame.bottom, 767);
	EXPECT_EQ(fView->MinValue(), 0);
	EXPECT_EQ(fView->MaxValue(), 1);
}

TEST_F(Volume, UpAtTheMaximumStaysThereAndShows)
{
	// The command has to start from this value and not from the 0.5 of SetUp, which one step would
	// only take to 0.52.
	fOther.SetVolume(1, 1);
	Command("volu");
	EXPECT_EQ(ViewVolume(0), 1);
	EXPECT_EQ(ViewVolume(1), 1);
	EXPECT_FALSE(fWindow->IsHidden());
	// Hidden again, so that the second visibility check can only pass through the down command.
	fWindow->Hide();
	fOther.SetVolume(0, 0);
	Command("vold");
	EXPECT_EQ(ViewVolume(0), 0);
	EXPECT_EQ(ViewVolume(1), 0);
	EXPECT_FALSE(fWindow->IsHidden());
}

TEST_F(Volume, DownFromLessThanAStepAboveTheMinimumGivesExactlyTheMinimum)
{
	// Both values are below the step of 0.02, so the result must be clamped to 0 and can be
	// compared exactly.
	fOther.SetVolume(0.01f, 0.019f);
	Command("vold");
	EXPECT_EQ(ViewVolume(0), 0.0f);
	EXPECT_EQ(ViewVolume(1), 0.0f);
}

TEST_F(Volume, ChannelsMoveByTheSameStepAndAreClampedEachOnItsOwn)
{
	fOther.SetVolume(0.3f, 0.5f);
	Command("volu");
	EXPECT_NEAR(ViewVolume(0), 0.32f, 1e-5);
	EXPECT_NEAR(ViewVolume(1), 0.52f, 1e-5);
	// With the first one this makes 24 steps, or 0.48: 0.3 becomes 0.78 and 0.5 becomes 0.98.
	// Rounding adds up over the steps, hence the wider tolerance.
	for (int i = 0; i < 23; i++)
		Command("volu");
	EXPECT_NEAR(ViewVolume(0), 0.78f, 1e-4) << "the difference stays";
	EXPECT_NEAR(ViewVolume(1), 0.98f, 1e-4);
	Command("volu");
	Command("volu");
	EXPECT_NEAR(ViewVolume(0), 0.82f, 1e-4) << "the other one goes on";
	EXPECT_EQ(ViewVolume(1), 1.0f) << "clamped to the maximum exactly";
	// 45 steps down are 0.9: the first channel stops at 0 on the way from 0.82, the second goes
	// from 1.0 to 0.1.
	for (int i = 0; i < 45; i++)
		Command("vold");
	EXPECT_EQ(ViewVolume(0), 0.0f);
	EXPECT_NEAR(ViewVolume(1), 0.1f, 1e-4);
}

TEST_F(Volume, MuteTwiceRestoresAndTheBarsTurnRedWhileMuted)
{
	EXPECT_EQ(FirstBar(), kGreen);
	Command("mute");
	EXPECT_EQ(ViewMuted(), 1);
	EXPECT_EQ(FirstBar(), kRed);
	EXPECT_FALSE(fWindow->IsHidden());
	Command("mute");
	EXPECT_EQ(ViewMuted(), 0);
	EXPECT_EQ(FirstBar(), kGreen);
	EXPECT_NEAR(ViewVolume(0), 0.5f, 1e-5) << "mute leaves the volume alone";
}

TEST_F(Volume, AnOutsideChangeRedrawsButDoesNotShow)
{
	fOther.SetMute(1);
	// The change arrives as a notice at some later moment, so the test polls for it.
	EXPECT_TRUE(Eventually([&] { return FirstBar() == kRed; }));
	fOther.SetVolume(0.25f, 0.75f);
	// 0.25 and 0.75 are exact in binary, so plain equality works.
	EXPECT_TRUE(Eventually([&] { return ViewVolume(0) == 0.25f && ViewVolume(1) == 0.75f; }));
	// One more round trip, so that a show queued by the notices would have taken effect before the
	// checks.
	fWindow->_Image();
	EXPECT_TRUE(fWindow->IsHidden());
	EXPECT_EQ(fWindow->PendingHideTime(), -1);
}

// #pragma mark - the bar row

class BarRow : public ::testing::Test
{
protected:
	void SetUp() override
	{
		fOther.SetMute(0);
		// A plain window filled by the view alone, so image coordinates are also view coordinates.
		fWindow.Reset(new BWindow(BRect(0, 0, 101, 20), "Bars", B_NO_BORDER_WINDOW_LOOK,
		                          B_FLOATING_ALL_WINDOW_FEEL, 0, B_ALL_WORKSPACES));
		fView = new VolumeView(BRect(0, 0, 101, 20), "VolumeView");
		Locked lock(fWindow.get());
		fWindow->AddChild(fView);
	}

	quibo::PixelImage Draw(float left, float right)
	{
		fOther.SetVolume(left, right);
		Locked lock(fWindow.get());
		// Reads the new volumes directly, so the drawing does not depend on when the change notice
		// arrives.
		fView->UpdateVars();
		fView->Invalidate();
		return fWindow->_Image();
	}

	// Cells whose bottom line is lit, and each lit bar's top row.
	static std::vector<int32> BarTops(const quibo::PixelImage& image)
	{
		std::vector<int32> tops;
		// Cells are 6 pixels wide: column 1 lies in the bar, column 5 in the gap. The bound admits
		// cells 0 to 16, as 16 * 6 + 3 = 99 and the next gives 105.
		for (int32 cell = 0; cell * 6 + 3 <= 101; cell++) {
			int32 x = cell * 6 + 1;
			if (image.At(x, 20) != kGreen)
				break;
			int32 top = 20;
			while (top > 0 && image.At(x, top - 1) == kGreen)
				top--;
			tops.push_back(top);
			EXPECT_EQ(image.At(x + 4, 20), kBlack) << "gap after cell " << cell;
		}
		return tops;
	}

	OtherProgram fOther;
	Owned<BWindow> fWindow;
	VolumeView* fView = nullptr;
};

TEST_F(BarRow, A101WideViewHas17CellsAndBarsGrowToTheTop)
{
	// A level lights level + 1 bars. A mean of 0.5 gives 0.5 * 17 = 8.5, cut to 8, so 9 bars; the
	// minimum still lights one.
	struct Case {
		float left, right;
		int32 level;
		size_t visible; // bars inside the view
	} cases[] = {
	        {0.5f, 0.5f, 8, 9},
	        {0.25f, 0.75f, 8, 9},
	        {0, 0, 0, 1},
	        {1, 1, 17, 17},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.left << ", " << c.right);
		EXPECT_EQ(VolumeView::BarLevel((c.left + c.right) / 2, 0, 1, (101 + 2) / 6), c.level);
		quibo::PixelImage image = Draw(c.left, c.right);
		std::vector<int32> tops = BarTops(image);
		ASSERT_EQ(tops.size(), c.visible);
		for (size_t i = 0; i < tops.size(); i++) {
			// Integer division: bar 0 has its top at row 20, bar 1 at 19, bar 16 at 20 - 320 / 17
			// = 2.
			EXPECT_EQ(tops[i], 20 - (int32(i) * 20) / 17) << "bar " << i;
		}
		if (tops.size() < 17) {
			EXPECT_EQ(image.At(int32(tops.size()) * 6 + 1, 20), kBlack);
		}
		EXPECT_EQ(image.At(101, 0), kBlack);
	}
	// The 18th bar (the level's cell 17) would start at 102, past the view.
	EXPECT_EQ(VolumeView::BarLevel(1, 0, 1, 17) + 1, 18);
}

TEST(VolumeBars, NeverDivideByZeroOrConvertAnInfiniteLevel)
{
	const float kNaN = std::numeric_limits<float>::quiet_NaN();
	const float kInfinity = std::numeric_limits<float>::infinity();
	// Level -1 means that no bar is lit, unlike level 0. Just below the minimum, -0.01 * 17 =
	// -0.17 is cut to 0 and keeps the first bar.
	struct Case {
		float mean, minimum, maximum;
		int32 cells, level;
	} cases[] = {
	        {0.5f, 0, 1, 0, -1},        // no whole cell
	        {0.5f, 0.5f, 0.5f, 17, -1}, // empty range
	        {1, 1, 1, 17, -1},          {kNaN, 0, 1, 17, -1},  {kInfinity, 0, 1, 17, -1},
	        {1e30f, 0, 1, 17, 17}, // far beyond the maximum: the whole row
	        {-1e30f, 0, 1, 17, -1},     {-0.01f, 0, 1, 17, 0}, // cut toward zero
	};
	for (const Case& c : cases) {
		EXPECT_EQ(VolumeView::BarLevel(c.mean, c.minimum, c.maximum, c.cells), c.level)
		        << c.mean << " in " << c.minimum << ".." << c.maximum << ", " << c.cells;
	}
}

TEST(VolumeBars, ANarrowViewIsBlack)
{
	// Three columns hold no whole cell, as (2 + 2) / 6 is 0, so nothing may be lit whatever volume
	// the mixer was left with.
	Owned<BWindow> window(new BWindow(BRect(0, 0, 2, 9), "Narrow", B_NO_BORDER_WINDOW_LOOK,
	                                  B_FLOATING_ALL_WINDOW_FEEL, 0, B_ALL_WORKSPACES));
	{
		Locked lock(window.get());
		window->AddChild(new VolumeView(BRect(0, 0, 2, 9), "VolumeView"));
	}
	quibo::PixelImage image = window->_Image();
	for (int32 x = 0; x < 3; x++)
		EXPECT_EQ(image.At(x, 9), kBlack);
}

// #pragma mark - gain responses

TEST(VolumeGain, TransformsByTheResponseKind)
{
	VolumeView view(BRect(0, 0, 10, 10), "VolumeView");
	struct Case {
		int32 kind;
		float expected;
	} cases[] = {{1, 2.0f}, {2, 1.25f}, {3, 1.25f}};
	// The input 0.5 with parameters 2 and 1 gives 0.5 * 2 + 1 = 2 for kind 1.
	for (const Case& c : cases) {
		view._SetResponse(c.kind, 2, 1);
		EXPECT_FLOAT_EQ(view.TransformGain(0.5f), c.expected) << "kind " << c.kind;
	}
}

TEST(VolumeGainDeath, OtherResponseKindsAreFatal)
{
	// In this style the child starts the test program afresh instead of going on from a fork,
	// which would copy locks held by threads that do not exist in the child.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The values just outside the supported kinds 1 to 3.
	for (int32 kind : {0, 4}) {
		EXPECT_EXIT(
		        {
			        VolumeView view(BRect(0, 0, 10, 10), "VolumeView");
			        view._SetResponse(kind, 2, 1);
			        view.TransformGain(0.5f);
		        },
		        ::testing::ExitedWithCode(255), "FatalError: Unsupported gain response")
		        << "kind " << kind;
	}
}

} // namespace
