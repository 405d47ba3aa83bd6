// The message window on the headless backend: its text calls, its size and
// place, and its letters in the shared text look.

#include "MessageWindow.h"

#include "DisplayTestSupport.h"
#include "interface/Screen.h"
#include "kernel/OS.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace displaytest;

namespace
{

// Picks the headless backend during static initialisation, before a test makes a window, then
// checks MessageWindow through its calls and its drawn image. An Owned holds the window and quits
// it when the test ends. Frame and text are read by helpers that hold the window's lock and return
// copies, so the results can be compared after the lock is gone.
const bool kHeadless = [] {
	setenv("QUIBO_HEADLESS", "1", 1);
	return true;
}();

constexpr rgb_color kLetters = {50, 190, 255, 255};
constexpr rgb_color kBlack = {0, 0, 0, 255};

BRect FrameOf(BWindow* window)
{
	Locked lock(window);
	return window->Frame();
}

std::string TextOf(MessageWindow* window)
{
	Locked lock(window);
	return window->Text();
}

// Centred on the screen's right edge coordinate, bottom on its bottom edge.
void ExpectPlaced(BRect frame)
{
	BRect screen = BScreen().Frame();
	// A frame's width is right minus left, so the screen's right edge takes the place of its width
	// here: with an edge of 1023 and a frame 99 wide, left is 462 and right 561, which leaves 462
	// pixels free on both sides.
	EXPECT_FLOAT_EQ(frame.left, (screen.right - frame.Width()) * 0.5f);
	EXPECT_FLOAT_EQ(frame.bottom, screen.bottom);
}

TEST(MessageWindow, StartsHiddenWithItsPlaceholderText)
{
	Owned<MessageWindow> window(new MessageWindow());
	EXPECT_TRUE(window->IsHidden());
	EXPECT_EQ(TextOf(window.get()), "Should not see this");
	EXPECT_STREQ(window->Title(), "Message");
	EXPECT_EQ(window->Look(), B_NO_BORDER_WINDOW_LOOK);
	EXPECT_EQ(window->Feel(), B_FLOATING_ALL_WINDOW_FEEL);
	EXPECT_EQ(window->Flags(), 0x86073u);
	EXPECT_EQ(window->Workspaces(), B_ALL_WORKSPACES);
	ExpectPlaced(FrameOf(window.get()));
}

TEST(MessageWindow, ShowTextSizesPlacesAndShows)
{
	Owned<MessageWindow> window(new MessageWindow());
	window->ShowText("eject");
	EXPECT_FALSE(window->IsHidden());
	BRect shortFrame = FrameOf(window.get());
	ExpectPlaced(shortFrame);
	window->ShowText("playlist shuffled");
	BRect longFrame = FrameOf(window.get());
	EXPECT_GT(longFrame.Width(), shortFrame.Width() + 20);
	EXPECT_EQ(longFrame.Height(), shortFrame.Height());
	ExpectPlaced(longFrame);
	// A shorter text after a longer one shows that the window shrinks again and does not keep its
	// widest size.
	window->ShowText("no file");
	EXPECT_LT(FrameOf(window.get()).Width(), longFrame.Width());
	ExpectPlaced(FrameOf(window.get()));
}

TEST(MessageWindow, SetTextNeitherShowsNorExtendsTheDelay)
{
	Owned<MessageWindow> window(new MessageWindow());
	window->SetText("loaded 3 files");
	EXPECT_TRUE(window->IsHidden());
	// -1 means that no hide is pending, as the window has not been shown yet.
	EXPECT_EQ(window->PendingHideTime(), -1);
	EXPECT_EQ(TextOf(window.get()), "loaded 3 files");

	window->ShowText("eject");
	bigtime_t hideAt = window->PendingHideTime();
	BRect before = FrameOf(window.get());
	window->SetText("a longer text than before");
	EXPECT_FALSE(window->IsHidden());
	EXPECT_EQ(window->PendingHideTime(), hideAt);
	EXPECT_GT(FrameOf(window.get()).Width(), before.Width());
}

TEST(MessageWindow, AppendTextKeepsTheSizeUntilPlace)
{
	Owned<MessageWindow> window(new MessageWindow());
	window->SetText("loaded 2 files");
	BRect before = FrameOf(window.get());
	window->AppendText(", playing");
	EXPECT_EQ(TextOf(window.get()), "loaded 2 files, playing");
	EXPECT_EQ(FrameOf(window.get()), before);
	EXPECT_TRUE(window->IsHidden());
	{
		// AppendText leaves the frame alone, so Place has to fit it to the longer text before
		// Show. The block gives the lock back before the frame is read again.
		Locked lock(window.get());
		window->Place();
		window->Show();
	}
	EXPECT_GT(FrameOf(window.get()).Width(), before.Width());
	ExpectPlaced(FrameOf(window.get()));
}

TEST(MessageWindow, DrawsLightBlueLettersOnBlack)
{
	Owned<MessageWindow> window(new MessageWindow());
	window->ShowText("end of playlist");
	quibo::PixelImage image = window->_Image();
	BRect frame = FrameOf(window.get());
	// The image counts pixels and the frame counts distance: a frame 99 wide has 100 columns. A
	// mismatch stops the test, since the loops and corners below rely on these sizes.
	ASSERT_EQ(image.width, int32(frame.Width()) + 1);
	ASSERT_EQ(image.height, int32(frame.Height()) + 1);
	int letters = 0, black = 0, atTheSides = 0;
	for (int32 y = 0; y < image.height; y++) {
		for (int32 x = 0; x < image.width; x++) {
			rgb_color color = image.At(x, y);
			// Only exact colours count here. A blended pixel at a letter's edge would be in
			// neither total, yet would still count as a mark at the sides.
			letters += color == kLetters;
			black += color == kBlack;
			// The 4 pixels of room on each side hold no letter.
			atTheSides += color != kBlack && (x < 4 || x >= image.width - 4);
		}
	}
	EXPECT_EQ(atTheSides, 0);
	EXPECT_GT(letters, 100);
	EXPECT_GT(black, letters);
	EXPECT_EQ(image.At(0, 0), kBlack);
	EXPECT_EQ(image.At(image.width - 1, image.height - 1), kBlack);
}

} // namespace
