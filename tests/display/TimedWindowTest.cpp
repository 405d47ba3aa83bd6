// Timed windows on the headless backend: placing, one visible window at a
// time, the hide delay and its restart, the waiter thread's sleeps and its
// end, and the 'hide'/'show' messages. Delays are shortened with
// SetHideTime or run on the test clock; every wait is bounded.

#include "TimedWindow.h"

#include "DisplayTestSupport.h"
#include "app/Message.h"
#include "interface/Display.h"
#include "kernel/OS.h"
#include "kernel/TestClock.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace displaytest;

namespace
{

const bool kHeadless = [] {
	setenv("QUIBO_HEADLESS", "1", 1);
	return true;
}();

constexpr bigtime_t kDefaultHideTime = 5000000;

class TestWindow : public TimedWindow
{
public:
	explicit TestWindow(BRect frame = BRect(0, 0, 200, 30), const char* title = "Timed")
	    : TimedWindow(frame, title, kTimedWindowLook, kTimedWindowFeel, kTimedWindowFlags,
	                  B_ALL_WORKSPACES)
	{
		// As the player's windows do: the constructor's first lock starts
		// the window's thread.
		Lock();
		Unlock();
	}
	void Place() override
	{
		places++;
		TimedWindow::Place();
	}
	std::atomic<int> places{0};
};

// The voluntary context switches of the waiter thread, -1 when none runs.
long WaiterSwitches()
{
	DIR* tasks = opendir("/proc/self/task");
	long switches = -1;
	while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
		std::string base = std::string("/proc/self/task/") + entry->d_name;
		std::ifstream comm(base + "/comm");
		std::string name;
		std::getline(comm, name);
		if (name != "hide 'n' sleep")
			continue;
		std::ifstream status(base + "/status");
		std::string line;
		while (std::getline(status, line)) {
			if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
				switches = std::stol(line.substr(line.find(':') + 1));
		}
	}
	if (tasks)
		closedir(tasks);
	return switches;
}

class TimedWindows : public ::testing::Test
{
protected:
	void TearDown() override { TimedWindow::SetHideTime(kDefaultHideTime); }
};

TEST_F(TimedWindows, PlaceCentresAtTheBottomOfTheScreen)
{
	Owned<TestWindow> window(new TestWindow(BRect(-50, -50, 150, -20)));
	Locked lock(window.get());
	window->Place();
	EXPECT_EQ(window->Frame(), BRect(411.5f, 737, 611.5f, 767));
}

TEST_F(TimedWindows, ConstructingHidesAndShowingOneHidesTheOthers)
{
	Owned<TestWindow> first(new TestWindow());
	EXPECT_TRUE(first->IsHidden());
	EXPECT_EQ(first->PendingHideTime(), -1);
	EXPECT_EQ(first->Frame(), BRect(0, 0, 200, 30)) << "the off-screen show is undone";
	first->Show();
	EXPECT_FALSE(first->IsHidden());

	Owned<TestWindow> second(new TestWindow());
	EXPECT_TRUE(Eventually([&] { return first->IsHidden(); }))
	        << "constructing a window hides those made before";
	EXPECT_EQ(first->PendingHideTime(), -1);

	Owned<TestWindow> third(new TestWindow());
	second->Show();
	third->Show();
	EXPECT_EQ(second->PendingHideTime(), -1);
	EXPECT_TRUE(Eventually([&] { return second->IsHidden(); }));
	EXPECT_FALSE(third->IsHidden());
	EXPECT_TRUE(first->IsHidden());
	EXPECT_GT(third->PendingHideTime(), system_time());

	// Windows showing each other from their own threads at once: never a
	// deadlock, and in the end exactly one is visible: the last to show.
	const uint32 kShow = FourCC("show");
	for (int round = 0; round < 50; round++) {
		first->PostMessage(kShow);
		second->PostMessage(kShow);
		third->PostMessage(kShow);
	}
	EXPECT_TRUE(Eventually([&] {
		// Each round trip lets the window handle the hide requests queued so far.
		for (int pass = 0; pass < 2; pass++)
			first->_Image(), second->_Image(), third->_Image();
		return int(!first->IsHidden()) + int(!second->IsHidden()) + int(!third->IsHidden()) == 1;
	}));
}

TEST_F(TimedWindows, ShowOnAVisibleWindowRestartsItsDelay)
{
	Owned<TestWindow> window(new TestWindow());
	bigtime_t before = system_time();
	window->Show();
	bigtime_t first = window->PendingHideTime();
	EXPECT_GE(first, before + kDefaultHideTime);
	EXPECT_LE(first, system_time() + kDefaultHideTime);
	snooze(20000);
	window->Show();
	EXPECT_FALSE(window->IsHidden());
	EXPECT_GE(window->PendingHideTime(), first + 20000);
}

TEST_F(TimedWindows, HidesWhenItsTimeHasPassedAndTheWaiterThenSleeps)
{
	TimedWindow::SetHideTime(150000);
	Owned<TestWindow> window(new TestWindow());
	bigtime_t shown = system_time();
	window->Show();
	ASSERT_TRUE(Eventually([&] { return window->IsHidden(); }, 3000));
	EXPECT_GE(system_time() - shown, 150000);
	EXPECT_EQ(window->PendingHideTime(), -1);

	// Suspended without a timeout: no wake-ups while nothing is pending.
	long switches = WaiterSwitches();
	ASSERT_GE(switches, 0);
	snooze(300000);
	EXPECT_EQ(WaiterSwitches(), switches);

	// A later Show wakes it again (the wake-up is not lost).
	window->Show();
	EXPECT_FALSE(window->IsHidden());
	EXPECT_TRUE(Eventually([&] { return window->IsHidden(); }, 3000));
}

TEST_F(TimedWindows, HidesAfterTheDefaultDelayOnTheTestClock)
{
	// The full five seconds, on a clock the test moves: the sleeping waiter
	// wakes when the clock passes the hide time, not a moment before.
	TestClock clock;
	Owned<TestWindow> window(new TestWindow());
	bigtime_t shown = system_time();
	window->Show();
	EXPECT_EQ(window->PendingHideTime(), shown + kDefaultHideTime);

	clock.Advance(kDefaultHideTime - 1000);
	snooze(20000); // room for a wrong hide to happen
	window->_Image();
	EXPECT_FALSE(window->IsHidden()) << "1 ms before its time";

	clock.Advance(2000);
	EXPECT_TRUE(Eventually([&] { return window->IsHidden(); }, 3000));
	EXPECT_EQ(window->PendingHideTime(), -1);
}

TEST_F(TimedWindows, WakeUpsDuringAPassAreNotLost)
{
	// Many short delays set from several threads while the waiter runs its
	// passes: every window still hides in time.
	TimedWindow::SetHideTime(20000);
	Owned<TestWindow> a(new TestWindow()), b(new TestWindow());
	for (int round = 0; round < 40; round++) {
		TestWindow* window = round % 2 ? a.get() : b.get();
		std::thread other([window] { window->HideIn(1000); });
		window->Show();
		other.join();
		snooze(500);
	}
	EXPECT_TRUE(Eventually([&] { return a->IsHidden() && b->IsHidden(); }, 3000));
}

TEST_F(TimedWindows, AutoHidingOffKeepsTheWindowAndDropsItsHideTime)
{
	TimedWindow::SetHideTime(50000);
	Owned<TestWindow> window(new TestWindow());
	window->SetAutoHiding(false);
	window->Show();
	EXPECT_TRUE(Eventually([&] { return window->PendingHideTime() == -1; }, 3000));
	snooze(100000);
	EXPECT_FALSE(window->IsHidden());
	window->SetAutoHiding(true);
	window->HideIn(0);
	EXPECT_TRUE(Eventually([&] { return window->IsHidden(); }, 3000))
	        << "a visible window without a pending hide goes at the next pass";
}

TEST_F(TimedWindows, HideAndShowMessages)
{
	Owned<TestWindow> window(new TestWindow());
	window->PostMessage(FourCC("show"));
	EXPECT_TRUE(Eventually([&] { return !window->IsHidden(); }));
	EXPECT_GT(window->PendingHideTime(), 0);
	window->PostMessage(FourCC("hide"));
	EXPECT_TRUE(Eventually([&] { return window->IsHidden(); }));
	EXPECT_EQ(window->PendingHideTime(), -1);
}

TEST_F(TimedWindows, WorkspaceActivationPlacesTheWindow)
{
	Owned<TestWindow> window(new TestWindow());
	{
		Locked lock(window.get());
		window->MoveTo(3, 4);
	}
	int before = window->places;
	for (bool active : {true, false}) {
		BMessage activated(quibo::kWorkspaceActivatedMessage);
		activated.AddInt32("workspace", 2);
		activated.AddBool("active", active);
		window->PostMessage(&activated);
	}
	window->_Image();
	EXPECT_EQ(window->places - before, 2);
	Locked lock(window.get());
	EXPECT_EQ(window->Frame().LeftTop(), BPoint(411.5f, 737));
}

TEST_F(TimedWindows, DestroyingTheLastWindowEndsTheWaiter)
{
	Owned<TestWindow> first(new TestWindow()), second(new TestWindow());
	thread_id waiter = TimedWindow::WaiterThread();
	EXPECT_GT(waiter, 0);
	first->Show();
	first.Reset();
	EXPECT_EQ(TimedWindow::WaiterThread(), waiter) << "one window is left";
	EXPECT_GE(WaiterSwitches(), 0);
	second.Reset();
	// The destructor returned only after the waiter had ended.
	EXPECT_EQ(TimedWindow::WaiterThread(), 0);
	EXPECT_TRUE(Eventually([] { return WaiterSwitches() == -1; }))
	        << "its system thread is gone too";
	EXPECT_EQ(wait_for_thread(waiter, nullptr), B_BAD_THREAD_ID);
}

} // namespace
