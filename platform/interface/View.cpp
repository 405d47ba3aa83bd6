/*
 * Keeps a tree of views and draws it top down into a context that the window supplies. Adding or
 * removing a view attaches or detaches its whole subtree, which registers the views as handlers of
 * the window. Most visible changes only mark the window for redrawing; the pixels are made later,
 * when the window calls _DrawTree and each Draw hook gets a context to draw on. A resize runs down
 * the tree by passing on how much each view grew. Scripting requests walk the same tree one
 * specifier at a time.
 */
#include "interface/View.h"

#include "app/AppDefs.h"
#include "app/Message.h"
#include "interface/Canvas.h"
#include "interface/Window.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// How far one side moves when the parent grows by delta, for the edge it
// follows (a nibble of the resizing mode).
float Follow(uint32 edge, uint32 nearEdge, uint32 farEdge, float delta)
{
	// With a delta of 20, an edge that follows the far side moves 20, one that follows the centre
	// moves 10, and one that follows the near side stays.
	if (edge == farEdge)
		return delta;
	if (edge == _VIEW_CENTER_)
		return delta / 2;
	(void)nearEdge;
	return 0;
}

} // namespace

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BHandler(name), fFrame(frame), fResizingMode(resizingMode), fFlags(flags)
{
}

BView::~BView()
{
	// Detaching comes first, while the children are still there to be detached too. RemoveChild
	// then finds no window and only unlinks the view.
	if (fWindow)
		_Detach();
	if (fParent)
		fParent->RemoveChild(this);
	for (BView* child : fChildren) {
		// Without a parent the child's destructor does not call RemoveChild, which would change
		// fChildren during this loop.
		child->fParent = nullptr;
		delete child;
	}
}

// #pragma mark - tree

void BView::AddChild(BView* child, BView* before)
{
	// A view that already has a parent or window is refused, so it cannot end up in two trees that
	// would both delete it.
	if (child == nullptr || child == this || child->fParent || child->fWindow)
		return;
	// If before is null or not a child of this view, find returns the end and the child goes last,
	// which puts it on top.
	auto at = std::find(fChildren.begin(), fChildren.end(), before);
	fChildren.insert(at, child);
	child->fParent = this;
	// The parent is linked first, so AttachedToWindow can use it. Without a window here, the child
	// is attached later together with this view.
	if (fWindow)
		child->_Attach(fWindow);
	Invalidate();
}

bool BView::RemoveChild(BView* child)
{
	auto it = std::find(fChildren.begin(), fChildren.end(), child);
	if (it == fChildren.end())
		return false;
	// The removed child is not deleted; it belongs to the caller from here on.
	if (child->fWindow)
		child->_Detach();
	fChildren.erase(it);
	child->fParent = nullptr;
	Invalidate();
	return true;
}

bool BView::RemoveSelf()
{
	if (fParent)
		return fParent->RemoveChild(this);
	// A view placed directly in a window has no parent, so the window's own list must let it go.
	if (fWindow)
		return fWindow->RemoveChild(this);
	return false;
}

BView* BView::ChildAt(int32 index) const
{
	if (index < 0 || size_t(index) >= fChildren.size())
		return nullptr;
	return fChildren[index];
}

BView* BView::FindView(const char* name) const
{
	if (name == nullptr)
		return nullptr;
	// Searches depth first: a child's whole subtree comes before its next sibling, and the first
	// match wins. The view itself is not compared.
	for (BView* child : fChildren) {
		if (strcmp(child->Name(), name) == 0)
			return child;
		if (BView* found = child->FindView(name))
			return found;
	}
	return nullptr;
}

void BView::_Attach(BWindow* window)
{
	// The window and the handler are set before the hook, so AttachedToWindow can already use
	// both. A parent's hook runs before its children are attached.
	fWindow = window;
	window->AddHandler(this);
	AttachedToWindow();
	for (BView* child : fChildren)
		child->_Attach(window);
}

void BView::_Detach()
{
	// Runs in the reverse order of _Attach: children first, and fWindow is cleared last so that
	// DetachedFromWindow can still reach the window.
	for (BView* child : fChildren)
		child->_Detach();
	DetachedFromWindow();
	if (fWindow) {
		fWindow->RemoveHandler(this);
		fWindow->_Invalidate();
	}
	fWindow = nullptr;
}

// #pragma mark - geometry

BRect BView::Bounds() const
{
	return BRect(0, 0, fFrame.Width(), fFrame.Height());
}

void BView::MoveTo(BPoint where)
{
	MoveTo(where.x, where.y);
}

void BView::MoveTo(float x, float y)
{
	if (x == fFrame.left && y == fFrame.top)
		return;
	fFrame.OffsetTo(x, y);
	if (fWindow)
		fWindow->_Invalidate();
}

void BView::MoveBy(float dx, float dy)
{
	MoveTo(fFrame.left + dx, fFrame.top + dy);
}

void BView::ResizeTo(float width, float height)
{
	// A NaN would pass the test for no change below and spread to the frames of the children.
	if (!std::isfinite(width) || !std::isfinite(height))
		return;
	float dx = width - fFrame.Width(), dy = height - fFrame.Height();
	if (dx == 0 && dy == 0)
		return;
	fFrame.right = fFrame.left + width;
	fFrame.bottom = fFrame.top + height;
	// The children are laid out before the hook, so FrameResized sees their new frames.
	for (BView* child : fChildren)
		child->_ParentResized(dx, dy);
	FrameResized(width, height);
	if (fWindow)
		fWindow->_Invalidate();
}

void BView::ResizeBy(float dx, float dy)
{
	ResizeTo(fFrame.Width() + dx, fFrame.Height() + dy);
}

void BView::ResizeToPreferred()
{
	float width, height;
	GetPreferredSize(&width, &height);
	ResizeTo(width, height);
}

void BView::GetPreferredSize(float* width, float* height)
{
	*width = fFrame.Width();
	*height = fFrame.Height();
}

void BView::_ParentResized(float dx, float dy)
{
	// Four nibbles, from high to low, say what the left, top, right and bottom edges follow. If
	// the parent widens by 20, left on left with right on right gives 0 and 20, so the view
	// widens; both on right gives 20 and 20, so it only moves.
	uint32 mode = fResizingMode;
	float left = Follow((mode >> 12) & 0xf, _VIEW_LEFT_, _VIEW_RIGHT_, dx);
	float top = Follow((mode >> 8) & 0xf, _VIEW_TOP_, _VIEW_BOTTOM_, dy);
	float right = Follow((mode >> 4) & 0xf, _VIEW_LEFT_, _VIEW_RIGHT_, dx);
	float bottom = Follow(mode & 0xf, _VIEW_TOP_, _VIEW_BOTTOM_, dy);
	fFrame.left += left;
	fFrame.top += top;
	float growX = right - left, growY = bottom - top;
	fFrame.right += right;
	fFrame.bottom += bottom;
	// A view that only moved leaves its children alone, since their frames are relative to it.
	if (growX != 0 || growY != 0) {
		for (BView* child : fChildren)
			child->_ParentResized(growX, growY);
		FrameResized(fFrame.Width(), fFrame.Height());
	}
}

// #pragma mark - colours and font

void BView::SetViewColor(rgb_color color)
{
	fViewColor = color;
	Invalidate();
}

void BView::SetViewColor(uint8 red, uint8 green, uint8 blue, uint8 alpha)
{
	SetViewColor(make_color(red, green, blue, alpha));
}

void BView::SetHighColor(rgb_color color)
{
	// No redraw is asked for: Draw may change this colour between its calls, and an Invalidate
	// from there would cause another draw each time.
	fHighColor = color;
}

void BView::SetHighColor(uint8 red, uint8 green, uint8 blue, uint8 alpha)
{
	SetHighColor(make_color(red, green, blue, alpha));
}

void BView::SetLowColor(rgb_color color)
{
	fLowColor = color;
}

void BView::SetLowColor(uint8 red, uint8 green, uint8 blue, uint8 alpha)
{
	SetLowColor(make_color(red, green, blue, alpha));
}

void BView::SetFont(const BFont* font, uint32 mask)
{
	if (font == nullptr)
		return;
	fFont.Apply(*font, mask);
	Invalidate();
}

void BView::GetFont(BFont* font) const
{
	if (font)
		*font = fFont;
}

// #pragma mark - drawing

rgb_color BView::PatternColor(const pattern& fill) const
{
	// Every pattern other than B_SOLID_LOW is painted as the solid high colour.
	return fill == B_SOLID_LOW ? fLowColor : fHighColor;
}

void BView::FillRect(BRect rect, pattern fill)
{
	if (fContext)
		quibo::FillPixels(fContext, rect, PatternColor(fill));
}

void BView::FillTriangle(BPoint a, BPoint b, BPoint c, pattern fill)
{
	if (fContext)
		quibo::FillTriangle(fContext, a, b, c, PatternColor(fill));
}

void BView::DrawString(const char* text, BPoint baseline)
{
	if (fContext)
		quibo::DrawText(fContext, fFont, text, baseline, fHighColor);
}

void BView::DrawString(const char* text, BPoint baseline, float width, uint32 truncation)
{
	if (fContext)
		quibo::DrawText(fContext, fFont, text, baseline, fHighColor, width, truncation);
}

void BView::Invalidate()
{
	if (fWindow)
		fWindow->_Invalidate();
}

void BView::Invalidate(BRect)
{
	// The rect is not used; the window is redrawn as a whole.
	Invalidate();
}

void BView::_DrawTree(_cairo* context)
{
	// The matching restore undoes the shift and the clip, so the next sibling starts from the
	// parent's coordinates.
	cairo_save(context);
	cairo_translate(context, std::floor(fFrame.left), std::floor(fFrame.top));
	BRect bounds = Bounds();
	// The edges are included, so bounds with right at 9 need 10 pixels. The clip lies within the
	// parent's clip, so children cannot draw outside their parent.
	cairo_rectangle(context, 0, 0, std::floor(bounds.right) + 1, std::floor(bounds.bottom) + 1);
	cairo_clip(context);
	if (fViewColor != B_TRANSPARENT_32_BIT)
		quibo::FillPixels(context, bounds, fViewColor);
	if (fFlags & B_WILL_DRAW) {
		// The context is set just for this call, which makes drawing calls at other times do
		// nothing.
		fContext = context;
		Draw(bounds);
		fContext = nullptr;
	}
	// Children come after their parent's own drawing and so cover it; later siblings cover earlier
	// ones.
	for (BView* child : fChildren)
		child->_DrawTree(context);
	cairo_restore(context);
}

// #pragma mark - hooks

void BView::Draw(BRect) {}

void BView::AttachedToWindow() {}

void BView::DetachedFromWindow() {}

void BView::FrameResized(float, float) {}

// #pragma mark - scripting

void add_rect(BMessage* message, const char* name, BRect rect)
{
	float values[4] = {rect.left, rect.top, rect.right, rect.bottom};
	message->AddData(name, B_RECT_TYPE, values, sizeof values);
}

BHandler* resolve_child_view(BHandler* self, const std::vector<BView*>& children, BMessage* message,
                             BMessage* specifier, int32 what)
{
	// The count is about the owner of the list, whose MessageReceived answers it.
	if (what == B_DIRECT_SPECIFIER && message->what == B_COUNT_PROPERTIES)
		return self;
	BView* child = nullptr;
	status_t missing = B_BAD_INDEX;
	if (what == B_INDEX_SPECIFIER || what == B_REVERSE_INDEX_SPECIFIER) {
		int32 index = -1;
		specifier->FindInt32("index", &index);
		// Counts from the end: with 3 children, 0 becomes 2. A missing index stays -1, which turns
		// into 3 here and is out of range either way.
		if (what == B_REVERSE_INDEX_SPECIFIER)
			index = int32(children.size()) - 1 - index;
		if (index >= 0 && size_t(index) < children.size())
			child = children[index];
	} else if (what == B_NAME_SPECIFIER) {
		missing = B_NAME_NOT_FOUND;
		const char* name = "";
		specifier->FindString("name", &name);
		for (BView* candidate : children) {
			if (strcmp(candidate->Name(), name) == 0) {
				child = candidate;
				break;
			}
		}
	} else {
		reply_script_error(message, B_BAD_SCRIPT_SYNTAX);
		return nullptr;
	}
	if (child == nullptr) {
		reply_script_error(message, missing);
		return nullptr;
	}
	// This specifier is used up; the child must see the next one.
	message->PopSpecifier();
	return child;
}

BHandler* BView::ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
                                  const char* property)
{
	if (strcmp(property, "View") == 0)
		return resolve_child_view(this, fChildren, message, specifier, what);
	if (strcmp(property, "Frame") == 0 && what == B_DIRECT_SPECIFIER &&
	    message->what == B_GET_PROPERTY)
		return this;
	return BHandler::ResolveSpecifier(message, index, specifier, what, property);
}

void BView::MessageReceived(BMessage* message)
{
	const char* property = nullptr;
	int32 index;
	if (message->GetCurrentSpecifier(&index, nullptr, nullptr, &property) == B_OK) {
		BMessage reply(B_REPLY);
		if (message->what == B_COUNT_PROPERTIES && strcmp(property, "View") == 0) {
			reply.AddInt32("result", CountChildren());
			reply.AddInt32("error", B_OK);
			message->SendReply(&reply);
			return;
		}
		if (message->what == B_GET_PROPERTY && strcmp(property, "Frame") == 0) {
			add_rect(&reply, "result", Frame());
			reply.AddInt32("error", B_OK);
			message->SendReply(&reply);
			return;
		}
	}
	BHandler::MessageReceived(message);
}
