// TimedWindow: the base of the on-screen windows. A borderless window that
// floats above the others on every workspace, shows itself when asked and
// hides itself fHideTime later; showing one timed window hides all the
// others. One thread, "hide 'n' sleep", hides every window whose time is
// up; it sleeps until the next hide time, or until woken, and never polls.
//
// Locks: each window's own lock, then the class-wide list lock
// fAllTimedLock, always in that order. The list lock guards fAllTimed,
// fWaiter and every window's fHideAt. Neither Show nor the waiter ever
// takes another window's lock: they clear its hide time and post it a
// request to hide itself on its own thread unless it is shown again
// meanwhile, so no cycle of waits can form. A window destroyed meanwhile is
// never touched (the request to it is lost).
//
// The window's thread starts at the first Lock after construction (the
// derived constructors lock the window), not inside this constructor.
//
// Show, Hide, HideAt and HideIn may be called from any thread; the
// constructor and destructor from the thread that creates or quits the
// window.
#pragma once

#include "app/Locker.h"
#include "interface/Window.h"
#include "kernel/ThreadAnnotations.h"

#include <atomic>
#include <vector>

class TimedWindow : public BWindow
{
public:
	TimedWindow(BRect frame, const char* title, window_look look, window_feel feel, uint32 flags,
	            uint32 workspaces = B_ALL_WORKSPACES);
	TimedWindow(BRect frame, const char* title, window_type type, uint32 flags,
	            uint32 workspaces = B_ALL_WORKSPACES);
	~TimedWindow() override;

	void MessageReceived(BMessage* message) override;
	void WorkspaceActivated(int32 workspace, bool active) override;
	void Show() override;
	void Hide() override;
	virtual void Place();

	void HideAt(bigtime_t time);
	void HideIn(bigtime_t delay);
	static void SetHideTime(bigtime_t delay);
	void SetAutoHiding(bool on);

	// Inspection, for tests: the pending hide time (-1 for none) and the
	// waiter thread (0 when none runs).
	bigtime_t PendingHideTime() const;
	static thread_id WaiterThread();

private:
	void ConstructorCommon();
	void RequestHide(bool automatic) REQUIRES(fAllTimedLock);
	void HideUnlessShownSince(uint32 serial, bool automatic);
	static void WakeWaiter() REQUIRES(fAllTimedLock);
	static int32 WaiterFunc(void* data);

	bigtime_t fHideAt GUARDED_BY(fAllTimedLock) = -1;
	std::atomic<bool> fAutoHiding{true};
	// Counts the Show calls; guarded by the list lock. A hide request
	// carries the count it was made at and is dropped once it has moved.
	uint32 fShowSerial GUARDED_BY(fAllTimedLock) = 0;

	static std::atomic<bigtime_t> fHideTime;
	static BLocker fAllTimedLock;
	static thread_id fWaiter GUARDED_BY(fAllTimedLock);
	static std::vector<TimedWindow*> fAllTimed GUARDED_BY(fAllTimedLock);
};

// The window settings every on-screen window of the player uses.
constexpr window_look kTimedWindowLook = B_NO_BORDER_WINDOW_LOOK;
constexpr window_feel kTimedWindowFeel = B_FLOATING_ALL_WINDOW_FEEL;
constexpr uint32 kTimedWindowFlags = B_NOT_MOVABLE | B_NOT_RESIZABLE | B_WILL_ACCEPT_FIRST_CLICK |
                                     B_NOT_CLOSABLE | B_NOT_ZOOMABLE | B_AVOID_FOCUS |
                                     B_NOT_MINIMIZABLE | B_ASYNCHRONOUS_CONTROLS;
static_assert(kTimedWindowFlags == 0x86073);
