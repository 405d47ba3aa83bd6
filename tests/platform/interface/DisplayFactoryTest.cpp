// A display injected for tests takes the place of the one the environment
// chooses: the screen queries answer from it, and windows register with it
// and leave it.

#include "interface/Display.h"
#include "interface/Window.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace quibo;

namespace
{

std::atomic<int> gAdded{0};
std::atomic<int> gRemoved{0};

class RecordingDisplay : public Display
{
public:
	void AddWindow(int32) override { gAdded++; }
	void RemoveWindow(int32) override { gRemoved++; }
	void Present(int32, WindowPresentation) override {}
	unsigned long XWindowFor(int32) override { return 0; }
	ScreenArea UsableArea() override { return ScreenArea{10, 20, 1289, 739}; }
	float Scale() override { return 2; }
	void Shutdown() override {}
};

std::unique_ptr<Display> MakeRecording()
{
	return std::make_unique<RecordingDisplay>();
}

TEST(DisplayFactory, TakesThePlaceOfTheEnvironmentsChoice)
{
	// The environment alone would leave this process headless.
	setenv("QUIBO_HEADLESS", "1", 1);
	Display::SetFactoryForTesting(MakeRecording);
	ASSERT_NE(Display::Get(), nullptr);

	ScreenArea area = Display::CurrentScreen();
	EXPECT_EQ(area.left, 10);
	EXPECT_EQ(area.bottom, 739);
	EXPECT_EQ(Display::CurrentScale(), 2);

	BWindow* window = new BWindow(BRect(0, 0, 99, 49), "Test", B_NO_BORDER_WINDOW_LOOK,
	                              B_FLOATING_ALL_WINDOW_FEEL, B_NOT_MOVABLE | B_AVOID_FOCUS,
	                              B_ALL_WORKSPACES);
	EXPECT_EQ(gAdded, 1);
	window->Lock();
	window->Quit();
	EXPECT_EQ(gRemoved, 1);
	Display::SetFactoryForTesting(nullptr);
}

} // namespace
