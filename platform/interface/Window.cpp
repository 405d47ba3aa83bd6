/*
 * Draws a tree of views into an image surface on the window's own thread and hands copies of the
 * pixels to the display. Changes set fNeedsDraw or fNeedsPresent and post one update message at
 * most; DispatchMessage acts on it, or on flags that another message left set. Show starts the
 * thread, or leaves that to a later Lock while fDeferRun is set, and no update is posted before
 * then. Without a display the window still draws, so _Image works.
 */
#include "interface/Window.h"

#include "app/AppDefs.h"
#include "app/Application.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "interface/Canvas.h"
#include "interface/Display.h"
#include "interface/View.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// Private messages of the window to itself.
constexpr uint32 kUpdateMessage = 0x5F555044; // '_UPD': draw and present what is pending
constexpr uint32 kSyncMessage = 0x5F53594E;   // '_SYN': answered once pending draws are done

// In microseconds, so ten seconds; _Image uses it for both the delivery and the reply.
constexpr bigtime_t kSyncTimeout = 10000000;

window_look LookFor(window_type type)
{
	switch (type) {
	case B_MODAL_WINDOW:
		return B_MODAL_WINDOW_LOOK;
	case B_DOCUMENT_WINDOW:
		return B_DOCUMENT_WINDOW_LOOK;
	case B_BORDERED_WINDOW:
		return B_BORDERED_WINDOW_LOOK;
	case B_FLOATING_WINDOW:
		return B_FLOATING_WINDOW_LOOK;
	default:
		return B_TITLED_WINDOW_LOOK;
	}
}

// Document and bordered windows differ from a titled one in their look alone, so they take the
// default here.
window_feel FeelFor(window_type type)
{
	switch (type) {
	case B_MODAL_WINDOW:
		return B_MODAL_APP_WINDOW_FEEL;
	case B_FLOATING_WINDOW:
		return B_FLOATING_APP_WINDOW_FEEL;
	default:
		return B_NORMAL_WINDOW_FEEL;
	}
}

int32 PixelSize(float extent)
{
	// The surface needs at least one pixel each way, so a negative or non-finite extent gives 1.
	// An extent of 99 gives 100, and the largest result is 16384.
	if (!std::isfinite(extent) || extent < 0)
		return 1;
	return int32(std::min(std::floor(extent), 16383.0f)) + 1;
}

} // namespace

struct BWindow::Private {
	// Null until the first _Draw, then reused until the window's size in pixels changes.
	quibo::SurfacePtr surface;
};

BWindow::BWindow(BRect frame, const char* title, window_look look, window_feel feel, uint32 flags,
                 uint32 workspaces)
    : BLooper(title)
{
	_Init(frame, title, look, feel, flags, workspaces);
}

BWindow::BWindow(BRect frame, const char* title, window_type type, uint32 flags, uint32 workspaces)
    : BLooper(title)
{
	_Init(frame, title, LookFor(type), FeelFor(type), flags, workspaces);
}

void BWindow::_Init(BRect frame, const char* title, window_look look, window_feel feel,
                    uint32 flags, uint32 workspaces)
{
	fTitle = title ? title : "";
	fFrame = frame;
	fLook = look;
	fFeel = feel;
	fFlags = flags;
	fWorkspaces = workspaces;
	fPrivate = std::make_unique<Private>();
	fDisplay = quibo::Display::Get();
	if (fDisplay)
		fDisplay->AddWindow(Id());
	if (be_app)
		be_app->_AddWindow(this);
}

BWindow::~BWindow()
{
	// Must come first: detaching the views below calls _Invalidate, which would otherwise post to
	// a looper that is going away.
	fDestroying = true;
	if (be_app)
		be_app->_RemoveWindow(this);
	if (fDisplay)
		fDisplay->RemoveWindow(Id());
	std::vector<BView*> views;
	// The hooks that run below find the window's list already empty, and the loop works on a list
	// they cannot change.
	views.swap(fViews);
	for (BView* view : views) {
		// Detached before the delete, so the hook runs on a whole view and its destructor finds no
		// window left.
		view->_Detach();
		delete view;
	}
}

// #pragma mark - visibility

bool BWindow::Lock()
{
	if (!BLooper::Lock())
		return false;
	// Starts a looper that Show had to hold back, at the first Lock after fDeferRun is cleared.
	// The pending flag goes first so that a nested Lock cannot start it twice.
	if (fRunPending && !fDeferRun) {
		fRunPending = false;
		BLooper::Run();
		// Changes made before the thread existed set flags but posted nothing, so they are
		// scheduled now.
		_ScheduleUpdate();
	}
	return true;
}

void BWindow::Show()
{
	Lock();
	// fetch_sub returns the old level, so 1 means the window has just become visible. From level 2
	// it drops to 1 and nothing is presented yet.
	if (fShowLevel.fetch_sub(1) == 1) {
		fNeedsPresent = true;
		_ScheduleUpdate();
	}
	// Thread() is negative until the looper runs, so later Shows skip this.
	if (Thread() < 0 && !fRunPending) {
		if (fDeferRun) {
			fRunPending = true;
		} else {
			BLooper::Run();
			_ScheduleUpdate();
		}
	}
	Unlock();
}

void BWindow::Hide()
{
	Lock();
	// Only the step from 0 to 1 hides the window; further Hides just raise the level, and each
	// needs its own Show.
	if (fShowLevel.fetch_add(1) == 0) {
		fNeedsPresent = true;
		_ScheduleUpdate();
	}
	Unlock();
}

void BWindow::SetTitle(const char* title)
{
	fTitle = title ? title : "";
	SetName(fTitle.c_str());
	fNeedsPresent = true;
	_ScheduleUpdate();
}

// #pragma mark - geometry

void BWindow::MoveTo(BPoint where)
{
	MoveTo(where.x, where.y);
}

void BWindow::MoveTo(float x, float y)
{
	if (!std::isfinite(x) || !std::isfinite(y) || (x == fFrame.left && y == fFrame.top))
		return;
	fFrame.OffsetTo(x, y);
	// The pixels stay the same, so a move presents again without drawing.
	fNeedsPresent = true;
	_ScheduleUpdate();
}

void BWindow::MoveBy(float dx, float dy)
{
	MoveTo(fFrame.left + dx, fFrame.top + dy);
}

void BWindow::ResizeTo(float width, float height)
{
	if (!std::isfinite(width) || !std::isfinite(height))
		return;
	// Negative sizes become 0, which still leaves one pixel to draw.
	width = std::max(width, 0.0f);
	height = std::max(height, 0.0f);
	float dx = width - fFrame.Width(), dy = height - fFrame.Height();
	if (dx == 0 && dy == 0)
		return;
	fFrame.right = fFrame.left + width;
	fFrame.bottom = fFrame.top + height;
	for (BView* view : fViews)
		view->_ParentResized(dx, dy);
	FrameResized(width, height);
	fNeedsPresent = true;
	_Invalidate();
}

void BWindow::ResizeBy(float dx, float dy)
{
	ResizeTo(fFrame.Width() + dx, fFrame.Height() + dy);
}

// #pragma mark - views

void BWindow::AddChild(BView* child, BView* before)
{
	if (child == nullptr || child->Parent() || child->Window())
		return;
	fViews.insert(std::find(fViews.begin(), fViews.end(), before), child);
	child->_Attach(this);
	_Invalidate();
}

bool BWindow::RemoveChild(BView* child)
{
	auto it = std::find(fViews.begin(), fViews.end(), child);
	if (it == fViews.end())
		return false;
	// Out of the list before detaching, so the view's hook no longer finds it there. The view is
	// not deleted and passes to the caller.
	fViews.erase(it);
	child->_Detach();
	_Invalidate();
	return true;
}

BView* BWindow::ChildAt(int32 index) const
{
	if (index < 0 || size_t(index) >= fViews.size())
		return nullptr;
	return fViews[index];
}

BView* BWindow::FindView(const char* name) const
{
	if (name == nullptr)
		return nullptr;
	for (BView* view : fViews) {
		if (strcmp(view->Name(), name) == 0)
			return view;
		if (BView* found = view->FindView(name))
			return found;
	}
	return nullptr;
}

// #pragma mark - drawing and presenting

void BWindow::_Invalidate()
{
	fNeedsDraw = true;
	_ScheduleUpdate();
}

void BWindow::_ScheduleUpdate()
{
	// One update message at a time; if the queue is full the update runs
	// after the next message the window handles anyway.
	if (fDestroying || fUpdatePosted || Thread() < 0)
		return;
	if (PostMessage(kUpdateMessage) == B_OK)
		fUpdatePosted = true;
}

void BWindow::_Update()
{
	bool drew = false;
	if (fNeedsDraw) {
		_Draw();
		drew = true;
	}
	// New pixels of a hidden window are not sent. A pending present goes out even then, since that
	// is how the display learns of the hiding.
	if (fDisplay && (fNeedsPresent || (drew && !IsHidden())))
		_Present();
	fNeedsPresent = false;
}

void BWindow::_Draw()
{
	// Cleared before drawing, so an Invalidate made inside a Draw hook asks for another pass and
	// is not lost.
	fNeedsDraw = false;
	int32 width = PixelSize(fFrame.Width()), height = PixelSize(fFrame.Height());
	cairo_surface_t* surface = fPrivate->surface.get();
	if (surface == nullptr || cairo_image_surface_get_width(surface) != width ||
	    cairo_image_surface_get_height(surface) != height) {
		fPrivate->surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
		surface = fPrivate->surface.get();
	}
	quibo::ContextPtr context(cairo_create(surface));
	// The source operator replaces what an earlier pass left in a reused surface with opaque
	// white; the views are then blended over it.
	cairo_set_operator(context.get(), CAIRO_OPERATOR_SOURCE);
	cairo_set_source_rgba(context.get(), 1, 1, 1, 1);
	cairo_paint(context.get());
	cairo_set_operator(context.get(), CAIRO_OPERATOR_OVER);
	for (BView* view : fViews)
		view->_DrawTree(context.get());
	context.reset();
	// Cairo requires a flush before the surface's pixels are read directly, as the copies made
	// afterwards need.
	cairo_surface_flush(surface);
}

void BWindow::_Present()
{
	quibo::WindowPresentation presentation;
	presentation.visible = !IsHidden();
	presentation.overrideRedirect = fLook == B_NO_BORDER_WINDOW_LOOK;
	// Rounds to the nearest pixel, also left of zero: 10.5 gives 11 and -1.6 gives -2, where a
	// plain cast would give -1.
	presentation.x = int32(std::floor(fFrame.left + 0.5f));
	presentation.y = int32(std::floor(fFrame.top + 0.5f));
	presentation.title = fTitle;
	// A hidden window sends no pixels. A visible one may be presented before anything was drawn,
	// so the surface is made here if needed.
	if (presentation.visible) {
		if (fPrivate->surface == nullptr)
			_Draw();
		quibo::PixelImage image = quibo::CopyPixels(fPrivate->surface.get());
		presentation.width = image.width;
		presentation.height = image.height;
		presentation.pixels = std::make_shared<const std::vector<uint32>>(std::move(image.pixels));
	}
	fDisplay->Present(Id(), std::move(presentation));
}

quibo::PixelImage BWindow::_Image()
{
	// Waits for the window's thread to finish pending updates. The window's own thread would wait
	// for itself, and a caller holding the lock would keep that thread from answering, so both go
	// straight on.
	if (Thread() >= 0 && !IsLocked() && find_thread(nullptr) != Thread()) {
		BMessage sync(kSyncMessage), reply;
		BMessenger(this).SendMessage(&sync, &reply, kSyncTimeout, kSyncTimeout);
	}
	Lock();
	// Covers a looper that is not running and a sync that timed out.
	if (fNeedsDraw || fPrivate->surface == nullptr)
		_Draw();
	quibo::PixelImage image = quibo::CopyPixels(fPrivate->surface.get());
	Unlock();
	return image;
}

unsigned long BWindow::_XWindow() const
{
	return fDisplay ? fDisplay->XWindowFor(Id()) : 0;
}

// #pragma mark - hooks

void BWindow::WorkspaceActivated(int32, bool) {}

void BWindow::FrameResized(float, float) {}

void BWindow::DispatchMessage(BMessage* message, BHandler* handler)
{
	if (handler == this) {
		switch (message->what) {
		case kUpdateMessage:
			// Cleared before the update, so changes made while drawing can post a new message.
			fUpdatePosted = false;
			_Update();
			return;
		case kSyncMessage:
			// Draws before replying, so the sender's earlier changes are in the surface.
			// fUpdatePosted stays as it is, because an update message may still be queued.
			_Update();
			message->SendReply(B_REPLY);
			return;
		case quibo::kWorkspaceActivatedMessage: {
			int32 workspace = 0;
			bool active = true;
			message->FindInt32("workspace", &workspace);
			message->FindBool("active", &active);
			WorkspaceActivated(workspace, active);
			break;
		}
		default:
			BLooper::DispatchMessage(message, handler);
			break;
		}
	} else {
		BLooper::DispatchMessage(message, handler);
	}
	// What the message changed is drawn now rather than after the queue.
	if (fNeedsDraw || fNeedsPresent)
		_Update();
}

// #pragma mark - scripting

BHandler* BWindow::ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
                                    const char* property)
{
	if (strcmp(property, "View") == 0)
		return resolve_child_view(this, fViews, message, specifier, what);
	// Claims what MessageReceived answers below; a new property has to be added in both places.
	if (what == B_DIRECT_SPECIFIER &&
	    ((strcmp(property, "Hidden") == 0 &&
	      (message->what == B_GET_PROPERTY || message->what == B_SET_PROPERTY)) ||
	     (strcmp(property, "Title") == 0 &&
	      (message->what == B_GET_PROPERTY || message->what == B_SET_PROPERTY)) ||
	     (strcmp(property, "Frame") == 0 && message->what == B_GET_PROPERTY)))
		return this;
	return BLooper::ResolveSpecifier(message, index, specifier, what, property);
}

void BWindow::MessageReceived(BMessage* message)
{
	const char* property = nullptr;
	int32 index;
	if (message->GetCurrentSpecifier(&index, nullptr, nullptr, &property) != B_OK) {
		BLooper::MessageReceived(message);
		return;
	}
	BMessage reply(B_REPLY);
	status_t status = B_OK;
	if (message->what == B_COUNT_PROPERTIES && strcmp(property, "View") == 0) {
		reply.AddInt32("result", CountChildren());
	} else if (message->what == B_GET_PROPERTY && strcmp(property, "Hidden") == 0) {
		reply.AddBool("result", IsHidden());
	} else if (message->what == B_SET_PROPERTY && strcmp(property, "Hidden") == 0) {
		bool hide = false;
		status = message->FindBool("data", &hide);
		// Compared first because Hide and Show count: setting the same value twice must not raise
		// or lower the level again.
		if (status == B_OK && hide != IsHidden()) {
			if (hide)
				Hide();
			else
				Show();
		}
	} else if (message->what == B_GET_PROPERTY && strcmp(property, "Frame") == 0) {
		add_rect(&reply, "result", Frame());
	} else if (message->what == B_GET_PROPERTY && strcmp(property, "Title") == 0) {
		reply.AddString("result", fTitle);
	} else if (message->what == B_SET_PROPERTY && strcmp(property, "Title") == 0) {
		const char* title = nullptr;
		status = message->FindString("data", &title);
		if (status == B_OK)
			SetTitle(title);
	} else {
		// The base class deals with the request, so the reply prepared here is dropped unsent.
		BLooper::MessageReceived(message);
		return;
	}
	reply.AddInt32("error", status);
	message->SendReply(&reply);
}
