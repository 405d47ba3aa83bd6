// The interface kit on the headless backend: geometry conventions and
// resizing modes, the show nesting and the window's thread, drawing into
// the off-screen image, string views measured by Pango, and scripting.

#include "app/AppDefs.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "interface/Alert.h"
#include "interface/Display.h"
#include "interface/Screen.h"
#include "interface/StringView.h"
#include "interface/View.h"
#include "interface/Window.h"
#include "kernel/OS.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace
{

// The initialiser runs for its side effect, ahead of the test bodies that create windows or ask
// for the screen. The last argument makes setenv replace a value inherited from the environment.
const bool kHeadless = [] {
	setenv("QUIBO_HEADLESS", "1", 1);
	return true;
}();

constexpr rgb_color kRed = {255, 0, 0, 255};
constexpr rgb_color kGreen = {0, 255, 0, 255};
constexpr rgb_color kBlack = {0, 0, 0, 255};
constexpr rgb_color kWhite = {255, 255, 255, 255};
// In microseconds, so 5 seconds. Script uses it both for delivering a message and for waiting for
// its answer.
constexpr bigtime_t kReplyTimeout = 5000000;

// A window that is quit (and so deleted) when the test ends.
struct WindowOwner {
	explicit WindowOwner(BWindow* window) : window(window) {}
	~WindowOwner()
	{
		// Quit is called with the window locked. It deletes the window, so no Unlock follows and
		// the pointer is dead from here on.
		window->Lock();
		window->Quit();
	}
	BWindow* operator->() const { return window; }
	BWindow* window;
};

// Rectangles include their last row and column, so the default frame is 100 x 50 pixels although
// its Width() is 99 and its Height() 49. The window comes back hidden and belongs to the caller,
// which hands it to a WindowOwner.
BWindow* MakeWindow(BRect frame = BRect(0, 0, 99, 49), const char* title = "Test")
{
	return new BWindow(frame, title, B_NO_BORDER_WINDOW_LOOK, B_FLOATING_ALL_WINDOW_FEEL,
	                   B_NOT_MOVABLE | B_AVOID_FOCUS, B_ALL_WORKSPACES);
}

// Fills its bounds with the high colour and counts its draws.
class CountingView : public BView
{
public:
	CountingView(BRect frame, uint32 mode = B_FOLLOW_NONE)
	    : BView(frame, "Counting", mode, B_WILL_DRAW)
	{
	}
	void Draw(BRect) override
	{
		draws++;
		thread = find_thread(nullptr);
		FillRect(Bounds(), B_SOLID_HIGH);
	}
	void AttachedToWindow() override { attachedTo = Window(); }

	// Atomic because Draw writes both fields on the window's thread while the test reads them
	// without the window's lock.
	std::atomic<int> draws{0};
	std::atomic<thread_id> thread{-1};
	// Set while AddChild runs, on the thread that calls it, so a plain pointer is enough for a
	// test that reads it there.
	BWindow* attachedTo = nullptr;
};

TEST(InterfaceConstants, HaveThePlatformValues)
{
	// Comparing with literals pins the numbers themselves: a renumbered constant would still
	// compile everywhere but fails here.
	EXPECT_EQ(B_FOLLOW_NONE, 0u);
	EXPECT_EQ(B_FOLLOW_LEFT | B_FOLLOW_TOP, 0x1212u);
	EXPECT_EQ(B_FOLLOW_ALL_SIDES, 0x1234u);
	EXPECT_EQ(B_NO_BORDER_WINDOW_LOOK, 19);
	EXPECT_EQ(B_FLOATING_ALL_WINDOW_FEEL, 6);
	// The literal has eight bits set, one for each flag named, so two flags sharing a bit would
	// fail. Two flags that merely swapped bits would not be noticed.
	EXPECT_EQ(B_NOT_MOVABLE | B_NOT_RESIZABLE | B_WILL_ACCEPT_FIRST_CLICK | B_NOT_CLOSABLE |
	                  B_NOT_ZOOMABLE | B_AVOID_FOCUS | B_NOT_MINIMIZABLE | B_ASYNCHRONOUS_CONTROLS,
	          0x86073u);
	EXPECT_EQ(B_ALL_WORKSPACES, 0xFFFFFFFFu);
}

TEST(InterfaceScreen, HeadlessIs1024By768)
{
	BRect frame = BScreen(B_MAIN_SCREEN_ID).Frame();
	EXPECT_EQ(frame, BRect(0, 0, 1023, 767));
}

TEST(InterfaceView, FollowsTheParentByItsResizingMode)
{
	// An edge tied to the right or bottom moves by the whole growth: 10 + 40 = 50 and 30 + 40 = 70
	// across, 10 + 20 = 30 and 20 + 20 = 40 down. Centring moves both edges by half of it, 10 + 20
	// = 30 and 30 + 20 = 50. Following both opposite sides keeps the near edge and moves the far
	// one, so the view stretches.
	struct Case {
		uint32 mode;
		BRect after; // of a view at (10, 10, 30, 20) when the window grows by 40 x 20
	} cases[] = {
	        {B_FOLLOW_NONE, BRect(10, 10, 30, 20)},
	        {B_FOLLOW_LEFT | B_FOLLOW_TOP, BRect(10, 10, 30, 20)},
	        {B_FOLLOW_ALL_SIDES, BRect(10, 10, 70, 40)},
	        {B_FOLLOW_RIGHT | B_FOLLOW_BOTTOM, BRect(50, 30, 70, 40)},
	        {B_FOLLOW_H_CENTER | B_FOLLOW_TOP_BOTTOM, BRect(30, 10, 50, 40)},
	};
	for (const Case& c : cases) {
		WindowOwner window(MakeWindow(BRect(0, 0, 99, 49)));
		BView* view = new BView(BRect(10, 10, 30, 20), "v", c.mode, 0);
		// Exactly covers its parent and follows all its sides, so it shows whether a resize is
		// passed on to views further down.
		BView* inner = new BView(BRect(0, 0, 20, 10), "inner", B_FOLLOW_ALL_SIDES, 0);
		window->Lock();
		window->AddChild(view);
		view->AddChild(inner);
		// The growth is 139 - 99 = 40 and 69 - 49 = 20. The frames are read straight afterwards,
		// so the views must have been laid out before ResizeTo returns.
		window->ResizeTo(139, 69);
		EXPECT_EQ(view->Frame(), c.after) << std::hex << c.mode;
		EXPECT_EQ(inner->Frame(), BRect(0, 0, c.after.Width(), c.after.Height()));
		// Frame is in the parent's coordinates, while Bounds starts at (0, 0) whatever the view's
		// position.
		EXPECT_EQ(view->Bounds(), BRect(0, 0, c.after.Width(), c.after.Height()));
		EXPECT_EQ(window->Bounds(), BRect(0, 0, 139, 69));
		window->Unlock();
	}
}

TEST(InterfaceWindow, ShowAndHideNestAndTheFirstShowStartsTheThread)
{
	WindowOwner window(MakeWindow());
	window->Lock();
	EXPECT_TRUE(window->IsHidden());
	// There is no valid thread id before the first Show.
	EXPECT_LT(window->Thread(), 0);
	window->Show();
	EXPECT_GE(window->Thread(), 0);
	EXPECT_FALSE(window->IsHidden());
	// Counting hides less shows from 1 for a new window, the first Show gave 0. The calls from
	// here give -1, 0, 1, 2, 1 and 0, and the window is hidden whenever the count is above 0.
	window->Show();
	window->Hide();
	EXPECT_FALSE(window->IsHidden());
	window->Hide();
	EXPECT_TRUE(window->IsHidden());
	window->Hide();
	window->Show();
	EXPECT_TRUE(window->IsHidden()) << "two hides need two shows";
	window->Show();
	EXPECT_FALSE(window->IsHidden());
	EXPECT_STREQ(window->Title(), "Test");
	EXPECT_STREQ(window->Name(), "Test");
	// Positions keep their fractions: 411.5 + 1 = 412.5 and 737 - 1 = 736. Moving leaves the size
	// alone, so the far corner is 412.5 + 99 = 511.5 and 736 + 49 = 785.
	window->MoveTo(411.5f, 737);
	window->MoveBy(1, -1);
	EXPECT_EQ(window->Frame(), BRect(412.5f, 736, 511.5f, 785));
	window->Unlock();
}

TEST(InterfaceWindow, InvalidatesAreDrawnOnTheWindowThreadAndCoalesced)
{
	WindowOwner window(MakeWindow());
	CountingView* view = new CountingView(BRect(0, 0, 99, 49));
	window->Lock();
	window->AddChild(view);
	// AddChild has already called AttachedToWindow by the time it returns.
	EXPECT_EQ(view->attachedTo, window.window);
	window->Show();
	window->Unlock();
	window->_Image(); // the first draw is done
	int before = view->draws;
	// Holding the lock over the whole loop keeps the window's thread from drawing between two
	// calls. Without it the twenty invalidates could be served by several draws and the count of 1
	// would not be reliable.
	window->Lock();
	for (int i = 0; i < 20; i++)
		view->Invalidate();
	window->Unlock();
	window->_Image();
	EXPECT_EQ(view->draws - before, 1);
	EXPECT_EQ(view->thread.load(), window->Thread());
}

TEST(InterfaceView, FillsRectsAndTrianglesWithHighAndLowColours)
{
	class Shapes : public BView
	{
	public:
		// The view covers 20 x 20 pixels, and its point (x, y) is pixel (x + 10, y + 5) of the
		// window's image.
		Shapes() : BView(BRect(10, 5, 29, 24), "Shapes", B_FOLLOW_NONE, B_WILL_DRAW)
		{
			SetViewColor(kBlack);
			SetHighColor(kRed);
			SetLowColor(kGreen);
		}
		void Draw(BRect) override
		{
			FillRect(BRect(0, 0, 3, 1), B_SOLID_HIGH); // 4 x 2 pixels
			FillRect(BRect(5, 0, 5, 0), B_SOLID_LOW);  // one pixel
			// In the image the corners are (10, 10), (10, 20) and (18, 15).
			FillTriangle(BPoint(0, 5), BPoint(0, 15), BPoint(8, 10), B_SOLID_LOW);
		}
	};
	WindowOwner window(MakeWindow(BRect(0, 0, 39, 29)));
	window->Lock();
	window->AddChild(new Shapes());
	window->Unlock();
	// The window has not been shown, yet its views are drawn into the image.
	quibo::PixelImage image = window->_Image();
	ASSERT_EQ(image.width, 40);
	ASSERT_EQ(image.height, 30);
	EXPECT_EQ(image.At(0, 0), kWhite) << "outside every view";
	EXPECT_EQ(image.At(10, 5), kRed);
	// The last pixel of the 4 x 2 rectangle: 10 + 3 = 13 and 5 + 1 = 6. The next column and the
	// next row must already be black.
	EXPECT_EQ(image.At(13, 6), kRed);
	EXPECT_EQ(image.At(14, 5), kBlack) << "edges included, no further";
	EXPECT_EQ(image.At(10, 7), kBlack);
	EXPECT_EQ(image.At(15, 5), kGreen);
	EXPECT_EQ(image.At(16, 5), kBlack);
	// The triangle's corners and edges are part of it.
	EXPECT_EQ(image.At(10, 10), kGreen);
	EXPECT_EQ(image.At(10, 20), kGreen);
	EXPECT_EQ(image.At(18, 15), kGreen);
	EXPECT_EQ(image.At(14, 15), kGreen);
	EXPECT_EQ(image.At(19, 15), kBlack);
	// View point (5, 5) is level with the upper corner, but the upper edge falls from (0, 5) to
	// (8, 10) and is already below it at x = 5.
	EXPECT_EQ(image.At(15, 10), kBlack);
	EXPECT_EQ(image.At(29, 24), kBlack) << "the view colour fills the bounds";
	EXPECT_EQ(image.At(30, 24), kWhite);
}

TEST(InterfaceView, TransparentViewIsNotErased)
{
	class Partial : public BView
	{
	public:
		Partial() : BView(BRect(0, 0, 19, 19), "Partial", B_FOLLOW_NONE, B_WILL_DRAW)
		{
			// This colour stands for no erasing before Draw, so pixels that Draw leaves alone keep
			// what the parent painted there.
			SetViewColor(B_TRANSPARENT_32_BIT);
			SetHighColor(kRed);
		}
		// Covers columns 0 to 9 only, leaving the right half to the green view behind.
		void Draw(BRect) override { FillRect(BRect(0, 0, 9, 19)); }
	};
	WindowOwner window(MakeWindow(BRect(0, 0, 19, 19)));
	BView* back = new BView(BRect(0, 0, 19, 19), "Back", B_FOLLOW_ALL_SIDES, B_WILL_DRAW);
	back->SetViewColor(kGreen);
	window->Lock();
	window->AddChild(back);
	back->AddChild(new Partial());
	window->Unlock();
	quibo::PixelImage image = window->_Image();
	EXPECT_EQ(image.At(5, 5), kRed);
	EXPECT_EQ(image.At(15, 5), kGreen) << "what lies under shows through";
}

TEST(InterfaceStringView, PreferredSizeFollowsTheTextAndLettersUseTheHighColour)
{
	WindowOwner window(MakeWindow(BRect(0, 0, 299, 39)));
	BStringView* view = new BStringView(BRect(0, 0, 10, 10), "Label", "Hi");
	BFont font(be_plain_font);
	font.SetSize(15);
	font.SetFace(B_BOLD_FACE);
	window->Lock();
	view->SetFont(&font, B_FONT_ALL);
	// With the view and low colours both black, a pixel that is neither black nor the high colour
	// can only be a blended letter edge, which the count below relies on.
	view->SetViewColor(kBlack);
	view->SetLowColor(kBlack);
	view->SetHighColor(50, 190, 255);
	window->AddChild(view);
	view->ResizeToPreferred();
	BRect shortFrame = view->Frame();
	view->SetText("A much longer line of text");
	view->ResizeToPreferred();
	BRect longFrame = view->Frame();
	EXPECT_STREQ(view->Text(), "A much longer line of text");
	window->Unlock();

	EXPECT_GT(shortFrame.Width(), 5);
	// The long text has 26 characters against 2. Letter widths differ, so a loose factor of 4 is
	// asked for rather than 13.
	EXPECT_GT(longFrame.Width(), 4 * shortFrame.Width());
	// The height comes from the font and not from the letters: "Hi" has no descender, while the
	// longer text has a "g".
	EXPECT_EQ(longFrame.Height(), shortFrame.Height());
	font_height height;
	font.GetHeight(&height);
	// Height() is bottom minus top, one less than the number of pixel rows, hence the + 1.
	EXPECT_GE(longFrame.Height() + 1, height.ascent + height.descent);
	EXPECT_LT(longFrame.Height(), 30);
	EXPECT_EQ(longFrame.Width(), std::ceil(font.StringWidth("A much longer line of text")));

	quibo::PixelImage image = window->_Image();
	int letters = 0, others = 0;
	// The view sits at the window's origin, so its frame can index the image directly. Both bounds
	// are inclusive.
	for (int32 y = 0; y <= int32(longFrame.bottom); y++) {
		for (int32 x = 0; x <= int32(longFrame.right); x++) {
			rgb_color color = image.At(x, y);
			if (color == make_color(50, 190, 255))
				letters++;
			else if (color != kBlack)
				others++;
		}
	}
	EXPECT_GT(letters, 50) << "solid letter pixels";
	EXPECT_GT(others, 0) << "antialiased edges";
}

// A text wider than the room the screen leaves beside the view is given
// that room and drawn with an ellipsis where the mode says; its other end
// stays as drawn in full.
TEST(InterfaceStringView, TextWiderThanTheScreenIsEllipsizedToTheRoomLeft)
{
	// The different words at the two ends tell the truncation modes apart, and the run of wide
	// letters makes the text longer than the screen.
	const std::string text = "Begin " + std::string(150, 'W') + " End";
	struct Drawn {
		BRect frame;
		quibo::PixelImage image;
	};
	auto draw = [&](uint32 truncation) {
		// At 1100 pixels the window is wider than the 1024 of the screen, so it is the screen's
		// edge that limits the text and not the window's.
		WindowOwner window(MakeWindow(BRect(0, 0, 1099, 29)));
		BView* parent = new BView(BRect(40, 0, 1099, 29), "Parent", B_FOLLOW_NONE, B_WILL_DRAW);
		// The left edge is 60 in the parent, which itself starts at 40, so the room has to be
		// worked out from 100, through both levels.
		BStringView* view = new BStringView(BRect(60, 0, 70, 10), "Label", text.c_str());
		window->Lock();
		window->AddChild(parent);
		parent->AddChild(view);
		view->SetFont(be_bold_font);
		view->SetViewColor(kBlack);
		view->SetHighColor(kWhite);
		view->SetTruncation(truncation);
		view->ResizeToPreferred();
		// The frame is relative to the parent. Adding the parent's 40 turns it into window
		// coordinates, which are also those of the image.
		Drawn drawn{view->Frame().OffsetByCopy(40, 0), {}};
		window->Unlock();
		drawn.image = window->_Image();
		// The window is quit as the lambda returns, so the result holds its own frame and image
		// and no pointer to a view.
		return drawn;
	};
	// Compares rows 0 to 19 of columns left to right inclusive. The range must lie inside both
	// images, as At is called with no check here.
	auto same = [](const Drawn& a, const Drawn& b, int32 left, int32 right) {
		for (int32 y = 0; y < 20; y++) {
			for (int32 x = left; x <= right; x++) {
				if (a.image.At(x, y) != b.image.At(x, y))
					return false;
			}
		}
		return true;
	};
	Drawn whole = draw(B_NO_TRUNCATION);
	Drawn end = draw(B_TRUNCATE_END);
	Drawn middle = draw(B_TRUNCATE_MIDDLE);
	// Without truncation the preferred width is that of the whole text, even past the edge of the
	// screen.
	EXPECT_EQ(whole.frame.Width(), std::ceil(be_bold_font->StringWidth(text.c_str())));
	// 1023 less the view's left edge in the window, 100.
	EXPECT_EQ(end.frame, BRect(100, 0, 1023, whole.frame.bottom));
	EXPECT_EQ(middle.frame, end.frame);
	int32 right = int32(end.frame.right);
	EXPECT_TRUE(same(whole, end, 100, 300)) << "the beginning is kept";
	EXPECT_TRUE(same(whole, middle, 100, 300));
	EXPECT_FALSE(same(end, middle, right - 60, right)) << "one ends in the ellipsis, one in End";
	EXPECT_FALSE(same(whole, end, right - 60, right));
}

TEST(InterfaceFont, BoldIsWiderAndSizeScales)
{
	BFont plain(be_plain_font);
	plain.SetSize(15);
	// Copied from plain after its size was set, so the two differ in face alone.
	BFont bold(plain);
	bold.SetFace(B_BOLD_FACE);
	BFont large(plain);
	large.SetSize(30);
	EXPECT_GT(bold.StringWidth("Volume"), plain.StringWidth("Volume"));
	// The tolerance of 3 allows for letter widths that do not double exactly.
	EXPECT_NEAR(large.StringWidth("Volume"), 2 * plain.StringWidth("Volume"), 3);
	EXPECT_EQ(plain.StringWidth(""), 0);
}

// #pragma mark - scripting

BMessage Script(BWindow* window, uint32 what, std::initializer_list<const char*> path,
                const char* text = nullptr)
{
	// Builds a request from path entries of three forms: "Text" names a property, "View 0" picks
	// by index and "View Top" by name. The list {"Text", "View 0", "View Top"} thus means the text
	// of the first child of Top; the window resolves the specifier added last first.
	BMessage request(what);
	if (text)
		request.AddString("data", text);
	// Innermost first, as quibo-hey adds them.
	for (const char* specifier : path) {
		std::string words = specifier;
		size_t space = words.find(' ');
		if (space == std::string::npos) {
			request.AddSpecifier(words.c_str());
		} else {
			// Only the first space splits, so a name may contain further spaces.
			std::string property = words.substr(0, space), key = words.substr(space + 1);
			// A key that begins with a digit is taken as an index, so a view whose name starts
			// with one cannot be reached by name here.
			if (isdigit(key[0]))
				request.AddSpecifier(property.c_str(), atoi(key.c_str()));
			else
				request.AddSpecifier(property.c_str(), key.c_str());
		}
	}
	BMessage reply;
	// The window's thread has to answer, so the window must be shown and the caller must not hold
	// its lock. A failure is recorded with EXPECT because ASSERT needs a function returning void;
	// the reply is returned either way.
	EXPECT_EQ(BMessenger(window).SendMessage(&request, &reply, kReplyTimeout, kReplyTimeout), B_OK);
	return reply;
}

TEST(InterfaceScripting, WindowViewsAndStringViewsAnswer)
{
	WindowOwner window(MakeWindow(BRect(5, 6, 105, 56), "Scripted"));
	BView* top = new BView(BRect(0, 0, 50, 20), "Top", B_FOLLOW_NONE, 0);
	BStringView* text = new BStringView(BRect(1, 2, 30, 12), "Text", "hello");
	window->Lock();
	window->AddChild(top);
	window->AddChild(new BView(BRect(0, 0, 1, 1), "Second", B_FOLLOW_NONE, 0));
	top->AddChild(text);
	// Starts the thread that will answer the scripting messages.
	window->Show();
	window->Unlock();

	const char* got = nullptr;
	int32 count = -1;
	// Resolved from the end: child 0 of the window is Top, child 0 of Top is the string view, and
	// its text is asked for.
	BMessage reply = Script(window.window, B_GET_PROPERTY, {"Text", "View 0", "View 0"});
	// The string found belongs to the reply, so it has to be used before the next assignment to
	// reply.
	EXPECT_EQ(reply.FindString("result", &got), B_OK);
	EXPECT_STREQ(got, "hello");
	reply = Script(window.window, B_GET_PROPERTY, {"Text", "View Text", "View Top"});
	EXPECT_EQ(reply.FindString("result", &got), B_OK);
	EXPECT_STREQ(got, "hello");
	reply = Script(window.window, B_SET_PROPERTY, {"Text", "View 0", "View Top"}, "changed");
	// Starts at a value other than B_OK, so an answer without the field cannot pass for success.
	int32 error = -1;
	EXPECT_EQ(reply.FindInt32("error", &error), B_OK);
	EXPECT_EQ(error, B_OK);
	window->Lock();
	EXPECT_STREQ(text->Text(), "changed");
	window->Unlock();

	// Only direct children count: Top and Second make 2, and the string view inside Top is left
	// out.
	reply = Script(window.window, B_COUNT_PROPERTIES, {"View"});
	EXPECT_EQ(reply.FindInt32("result", &count), B_OK);
	EXPECT_EQ(count, 2);
	reply = Script(window.window, B_COUNT_PROPERTIES, {"View", "View 0"});
	EXPECT_EQ(reply.FindInt32("result", &count), B_OK);
	EXPECT_EQ(count, 1);
	bool hidden = true;
	reply = Script(window.window, B_GET_PROPERTY, {"Hidden"});
	EXPECT_EQ(reply.FindBool("result", &hidden), B_OK);
	EXPECT_FALSE(hidden);
	reply = Script(window.window, B_GET_PROPERTY, {"Title"});
	EXPECT_EQ(reply.FindString("result", &got), B_OK);
	EXPECT_STREQ(got, "Scripted");
	const void* data = nullptr;
	ssize_t size = 0;
	reply = Script(window.window, B_GET_PROPERTY, {"Frame"});
	// A rectangle travels as four floats: left, top, right, bottom. The ASSERTs stop the test
	// before the pointer is read if the data is absent or of another size.
	ASSERT_EQ(reply.FindData("result", B_RECT_TYPE, &data, &size), B_OK);
	ASSERT_EQ(size, ssize_t(4 * sizeof(float)));
	const float* frame = static_cast<const float*>(data);
	EXPECT_EQ(BRect(frame[0], frame[1], frame[2], frame[3]), BRect(5, 6, 105, 56));
	reply = Script(window.window, B_GET_PROPERTY, {"Frame", "View 0", "View 0"});
	ASSERT_EQ(reply.FindData("result", B_RECT_TYPE, &data, &size), B_OK);
	frame = static_cast<const float*>(data);
	EXPECT_EQ(BRect(frame[0], frame[1], frame[2], frame[3]), BRect(1, 2, 30, 12));

	struct Bad {
		std::initializer_list<const char*> path;
		status_t error;
	} bad[] = {{{"Text", "View 5"}, B_BAD_INDEX}, {{"Text", "View Nowhere"}, B_NAME_NOT_FOUND}};
	// The window has two children, so index 5 is out of range and no child is called Nowhere. The
	// message is still answered, with the reason in "error".
	for (const Bad& b : bad) {
		reply = Script(window.window, B_GET_PROPERTY, b.path);
		EXPECT_EQ(reply.FindInt32("error", &error), B_OK);
		EXPECT_EQ(error, b.error);
	}
	// An unknown property is refused through the reply's what code instead.
	reply = Script(window.window, B_GET_PROPERTY, {"Colour"});
	EXPECT_EQ(reply.what, B_MESSAGE_NOT_UNDERSTOOD);
}

// A display whose server is not there keeps trying only when asked,
// answers with the plain screen meanwhile, and ends its thread when it goes.
TEST(InterfaceDisplay, WithoutItsServerAnswersThePlainScreenAndEndsItsThread)
{
	std::unique_ptr<quibo::Display> display = quibo::OpenX11Display(":4711");
	ASSERT_NE(display, nullptr);
	display->AddWindow(1);
	quibo::WindowPresentation shown;
	shown.visible = true;
	shown.width = shown.height = 2;
	// One value for each pixel: 2 x 2 = 4.
	shown.pixels = std::make_shared<const std::vector<uint32>>(4, 0xff000000);
	display->Present(1, shown);
	// Asked repeatedly, as a later answer must not change while the server stays unreachable.
	for (int i = 0; i < 3; i++) {
		quibo::ScreenArea area = display->UsableArea();
		EXPECT_EQ(area.left, 0);
		EXPECT_EQ(area.top, 0);
		EXPECT_EQ(area.right, 1023);
		EXPECT_EQ(area.bottom, 767);
	}
	EXPECT_EQ(display->Scale(), 1.0f);
	// With no connection there is no X window to name, which reads as 0.
	EXPECT_EQ(display->XWindowFor(1), 0u);
	display->RemoveWindow(1);
	display.reset();
}

TEST(InterfaceAlert, HeadlessGoesToStandardErrorAndReturnsAtOnce)
{
	testing::internal::CaptureStderr();
	BAlert* alert = new BAlert("Fatal Error", "Something broke", "Doh!", nullptr, nullptr,
	                           B_WIDTH_AS_USUAL, B_STOP_ALERT);
	// Go gives the index of the chosen button, and "Doh!" is the only one.
	EXPECT_EQ(alert->Go(), 0);
	std::string output = testing::internal::GetCapturedStderr();
	EXPECT_NE(output.find("Fatal Error"), std::string::npos) << output;
	EXPECT_NE(output.find("Something broke"), std::string::npos) << output;
}

} // namespace
