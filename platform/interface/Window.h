// BWindow: a looper with its own thread that owns a tree of views and an
// off-screen image they draw into. The display connection shows the image
// while the window is visible (see interface/Display.h); without a display
// it is drawn all the same.
//
// Show and Hide nest: the window is visible while Show has been called more
// often than Hide (a new window is hidden). The first Show starts the
// window's thread (Run). Lock before calling anything else from another
// thread; the window's thread holds the lock while it handles a message or
// draws. Quit (with the lock held) ends and deletes the window.
//
// Scripting: "View" (count, by index, by name: the top-level views),
// "Hidden" (get, set), "Frame" (get) and "Title" (get, set).
#pragma once

#include "app/Looper.h"
#include "interface/InterfaceDefs.h"
#include "interface/PixelImage.h"
#include "interface/Rect.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class BView;

namespace quibo
{
class Display;
}

class BWindow : public BLooper
{
public:
	BWindow(BRect frame, const char* title, window_look look, window_feel feel, uint32 flags,
	        uint32 workspaces = B_CURRENT_WORKSPACE);
	BWindow(BRect frame, const char* title, window_type type, uint32 flags,
	        uint32 workspaces = B_CURRENT_WORKSPACE);
	~BWindow() override;

	// Locking: BLooper's, except that the first Lock after a Show made
	// during construction starts the window's thread (see _DeferRun).
	bool Lock();

	// Visibility
	virtual void Show();
	virtual void Hide();
	bool IsHidden() const { return fShowLevel.load() > 0; }

	// Settings
	const char* Title() const { return fTitle.c_str(); }
	void SetTitle(const char* title);
	window_look Look() const { return fLook; }
	window_feel Feel() const { return fFeel; }
	uint32 Flags() const { return fFlags; }
	uint32 Workspaces() const { return fWorkspaces; }

	// Geometry: the frame in screen coordinates, the bounds in the window's.
	BRect Frame() const { return fFrame; }
	BRect Bounds() const { return BRect(0, 0, fFrame.Width(), fFrame.Height()); }
	void MoveTo(BPoint where);
	void MoveTo(float x, float y);
	void MoveBy(float dx, float dy);
	void ResizeTo(float width, float height);
	void ResizeBy(float dx, float dy);

	// Views
	void AddChild(BView* child, BView* before = nullptr);
	bool RemoveChild(BView* child);
	int32 CountChildren() const { return int32(fViews.size()); }
	BView* ChildAt(int32 index) const;
	BView* FindView(const char* name) const;

	// Hooks
	virtual void WorkspaceActivated(int32 workspace, bool active);
	virtual void FrameResized(float width, float height);
	void DispatchMessage(BMessage* message, BHandler* handler) override;
	void MessageReceived(BMessage* message) override;
	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
	                           const char* property) override;

	// Platform internals
	// Asks for a redraw on the window's thread; the caller holds the lock.
	void _Invalidate();
	// A copy of the image once the draws asked for so far are done. Any
	// thread; one that does not hold the lock waits for the window's thread.
	quibo::PixelImage _Image();
	// The X window showing this window, 0 when none (for tests).
	unsigned long _XWindow() const;

protected:
	// While on, a first Show does not start the thread yet; the next Lock
	// does. A base class whose constructor shows the window sets it, so
	// that the thread never runs while a derived constructor is still
	// setting up the object it dispatches to.
	void _DeferRun(bool defer) { fDeferRun = defer; }

private:
	struct Private;

	void _Init(BRect frame, const char* title, window_look look, window_feel feel, uint32 flags,
	           uint32 workspaces);
	void _ScheduleUpdate();
	void _Update();
	void _Draw();
	void _Present();

	std::string fTitle;
	BRect fFrame;
	window_look fLook = B_TITLED_WINDOW_LOOK;
	window_feel fFeel = B_NORMAL_WINDOW_FEEL;
	uint32 fFlags = 0;
	uint32 fWorkspaces = 0;
	std::atomic<int32> fShowLevel{1};
	std::vector<BView*> fViews;
	// Guarded by the window's lock.
	bool fNeedsDraw = true;
	bool fNeedsPresent = false;
	bool fUpdatePosted = false;
	bool fDestroying = false;
	bool fDeferRun = false;
	bool fRunPending = false;
	std::unique_ptr<Private> fPrivate;
	quibo::Display* fDisplay = nullptr;
};
