#include "TimedWindow.h"

#include "FatalError.h"
#include "app/Message.h"
#include "interface/Screen.h"
#include "kernel/OS.h"

#include <algorithm>

namespace
{

const uint32 kHideCode = FourCC("hide");
const uint32 kShowCode = FourCC("show");
// A window asks another to hide itself on its own thread: "serial" uint32
// (the other's show count when asked), "automatic" bool (asked by the
// waiter, so it also yields to SetAutoHiding(false)).
const uint32 kHideRequest = FourCC("_thr");

} // namespace

std::atomic<bigtime_t> TimedWindow::fHideTime{5000000};
thread_id TimedWindow::fWaiter = 0;
std::vector<TimedWindow*> TimedWindow::fAllTimed;
BLocker TimedWindow::fAllTimedLock(true);

TimedWindow::TimedWindow(BRect frame, const char* title, window_look look, window_feel feel,
                         uint32 flags, uint32 workspaces)
    : BWindow(frame, title, look, feel, flags, workspaces)
{
	ConstructorCommon();
}

TimedWindow::TimedWindow(BRect frame, const char* title, window_type type, uint32 flags,
                         uint32 workspaces)
    : BWindow(frame, title, type, flags, workspaces)
{
	ConstructorCommon();
}

void TimedWindow::ConstructorCommon()
{
	// The first Show starts the window's thread; done off the screen so
	// that nobody sees it. It also hides every timed window made before.
	// The thread starts at the next Lock, which the derived constructor's
	// body makes: by then the object it dispatches to is complete.
	_DeferRun(true);
	Lock();
	MoveBy(0, -10000);
	Show();
	Hide();
	MoveBy(0, 10000);
	Unlock();
	_DeferRun(false);

	BAutolock list(fAllTimedLock);
	fAllTimed.push_back(this);
	fAutoHiding = true;
	fHideAt = -1;
	if (fWaiter == 0) {
		fWaiter = spawn_thread(WaiterFunc, "hide 'n' sleep", B_NORMAL_PRIORITY, nullptr);
		if (fWaiter <= 0)
			FatalError("Failed to spawn hide 'n' sleep thread");
		resume_thread(fWaiter);
	}
}

TimedWindow::~TimedWindow()
{
	thread_id waiter = 0;
	bool empty;
	{
		BAutolock list(fAllTimedLock);
		auto it = std::find(fAllTimed.begin(), fAllTimed.end(), this);
		if (it != fAllTimed.end())
			fAllTimed.erase(it);
		WakeWaiter();
		empty = fAllTimed.empty();
		waiter = fWaiter;
	}
	// The waiter never waits for a window's lock, so waiting for it here,
	// with this window locked, cannot deadlock. It ends at its next pass,
	// which the wake-up starts at once.
	if (empty && waiter > 0)
		wait_for_thread(waiter, nullptr);
}

// #pragma mark - showing and hiding

void TimedWindow::Show()
{
	Lock();
	{
		BAutolock list(fAllTimedLock);
		for (TimedWindow* other : fAllTimed) {
			if (other == this)
				continue;
			// Waiting for its lock here could close a cycle with a thread
			// that holds it and waits for the list lock: it hides itself.
			other->fHideAt = -1;
			if (!other->IsHidden())
				other->RequestHide(false);
		}
		fShowSerial++;
		if (IsHidden())
			BWindow::Show();
		HideIn(fHideTime);
	}
	Unlock();
}

void TimedWindow::Hide()
{
	Lock();
	{
		BAutolock list(fAllTimedLock);
		fHideAt = -1;
		if (!IsHidden())
			BWindow::Hide();
	}
	Unlock();
}

void TimedWindow::RequestHide(bool automatic)
{
	BMessage request(kHideRequest);
	request.AddInt32("serial", int32(fShowSerial));
	request.AddBool("automatic", automatic);
	PostMessage(&request);
}

void TimedWindow::HideUnlessShownSince(uint32 serial, bool automatic)
{
	BAutolock list(fAllTimedLock);
	if (serial != fShowSerial || (automatic && !fAutoHiding))
		return;
	Hide();
}

void TimedWindow::HideAt(bigtime_t time)
{
	BAutolock list(fAllTimedLock);
	fHideAt = time;
	WakeWaiter();
}

void TimedWindow::HideIn(bigtime_t delay)
{
	bigtime_t now = system_time();
	HideAt(now + delay);
}

void TimedWindow::SetHideTime(bigtime_t delay)
{
	fHideTime = delay;
}

void TimedWindow::SetAutoHiding(bool on)
{
	fAutoHiding = on;
}

bigtime_t TimedWindow::PendingHideTime() const
{
	BAutolock list(fAllTimedLock);
	return fHideAt;
}

thread_id TimedWindow::WaiterThread()
{
	BAutolock list(fAllTimedLock);
	return fWaiter;
}

// #pragma mark - the waiter

void TimedWindow::WakeWaiter()
{
	// A suspend and a resume end the waiter's sleep; the kernel keeps a
	// resume that comes while the waiter is running for its next sleep, so
	// no wake-up is lost. Before the first window's waiter exists there is
	// nothing to wake.
	if (fWaiter <= 0)
		return;
	suspend_thread(fWaiter);
	resume_thread(fWaiter);
}

int32 TimedWindow::WaiterFunc(void*)
{
	while (true) {
		bigtime_t next = -1;
		{
			BAutolock list(fAllTimedLock);
			if (fAllTimed.empty()) {
				// A window made later starts a waiter of its own.
				fWaiter = 0;
				return 0;
			}
			bigtime_t now = system_time();
			for (TimedWindow* window : fAllTimed) {
				if (!window->fAutoHiding) {
					window->fHideAt = -1;
				} else if (now > window->fHideAt) {
					if (!window->IsHidden())
						window->RequestHide(true);
					window->fHideAt = -1;
				} else {
					next = window->fHideAt;
				}
			}
		}
		if (next == -1)
			suspend_thread(find_thread(nullptr));
		else
			snooze_until(next, B_SYSTEM_TIMEBASE);
	}
}

// #pragma mark - placing and messages

void TimedWindow::Place()
{
	Lock();
	BRect frame = Frame();
	BRect screen = BScreen(B_MAIN_SCREEN_ID).Frame();
	// Centred on the screen's usable part, which starts at 0 on a single
	// monitor without a left panel.
	MoveTo((screen.left + screen.right - (frame.right - frame.left)) * 0.5f,
	       screen.bottom - (frame.bottom - frame.top));
	Unlock();
}

void TimedWindow::WorkspaceActivated(int32, bool)
{
	Place();
}

void TimedWindow::MessageReceived(BMessage* message)
{
	if (message->what == kHideCode) {
		Hide();
	} else if (message->what == kShowCode) {
		Show();
	} else if (message->what == kHideRequest) {
		int32 serial = 0;
		bool automatic = false;
		message->FindInt32("serial", &serial);
		message->FindBool("automatic", &automatic);
		HideUnlessShownSince(uint32(serial), automatic);
	} else {
		BWindow::MessageReceived(message);
	}
}
