// BView: a rectangle of a window that draws itself. Views form a tree in
// their window; each is a handler of the window's looper, so messages and
// messengers can target it. A window owns its views (deleting a view
// deletes its children).
//
// Every method is called with the window locked (the window's own thread
// holds the lock while it handles messages and draws). Drawing calls
// (FillRect, FillTriangle, DrawString) take effect only inside Draw, which
// the window calls on its own thread after Invalidate; several Invalidates
// before the window gets to it make one redraw.
//
// Scripting: "View" (count, by index, by name: the children) and "Frame".
#pragma once

#include "app/Handler.h"
#include "interface/Font.h"
#include "interface/InterfaceDefs.h"
#include "interface/Rect.h"

#include <vector>

class BWindow;
struct _cairo;

class BView : public BHandler
{
public:
	BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
	~BView() override;

	// Tree
	void AddChild(BView* child, BView* before = nullptr);
	bool RemoveChild(BView* child);
	bool RemoveSelf();
	int32 CountChildren() const { return int32(fChildren.size()); }
	BView* ChildAt(int32 index) const;
	BView* FindView(const char* name) const;
	BView* Parent() const { return fParent; }
	BWindow* Window() const { return fWindow; }

	// Geometry: the frame is in the parent's coordinates, the bounds in the
	// view's own (left top 0, 0).
	BRect Frame() const { return fFrame; }
	BRect Bounds() const;
	void MoveTo(BPoint where);
	void MoveTo(float x, float y);
	void MoveBy(float dx, float dy);
	void ResizeTo(float width, float height);
	void ResizeBy(float dx, float dy);
	virtual void ResizeToPreferred();
	virtual void GetPreferredSize(float* width, float* height);
	uint32 ResizingMode() const { return fResizingMode; }
	void SetResizingMode(uint32 mode) { fResizingMode = mode; }
	uint32 Flags() const { return fFlags; }

	// Colours and font
	void SetViewColor(rgb_color color);
	void SetViewColor(uint8 red, uint8 green, uint8 blue, uint8 alpha = 255);
	rgb_color ViewColor() const { return fViewColor; }
	void SetHighColor(rgb_color color);
	void SetHighColor(uint8 red, uint8 green, uint8 blue, uint8 alpha = 255);
	rgb_color HighColor() const { return fHighColor; }
	void SetLowColor(rgb_color color);
	void SetLowColor(uint8 red, uint8 green, uint8 blue, uint8 alpha = 255);
	rgb_color LowColor() const { return fLowColor; }
	void SetFont(const BFont* font, uint32 mask = B_FONT_ALL);
	void GetFont(BFont* font) const;
	float StringWidth(const char* text) const { return fFont.StringWidth(text); }
	void GetFontHeight(font_height* height) const { fFont.GetHeight(height); }

	// Drawing (inside Draw)
	void FillRect(BRect rect, pattern fill = B_SOLID_HIGH);
	void FillTriangle(BPoint a, BPoint b, BPoint c, pattern fill = B_SOLID_HIGH);
	void DrawString(const char* text, BPoint baseline);
	// Shortened with an ellipsis where it is wider than width (see Font.h).
	void DrawString(const char* text, BPoint baseline, float width, uint32 truncation);
	void Invalidate();
	void Invalidate(BRect rect);

	// Hooks
	virtual void Draw(BRect updateRect);
	virtual void AttachedToWindow();
	virtual void DetachedFromWindow();
	virtual void FrameResized(float width, float height);
	void MessageReceived(BMessage* message) override;
	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
	                           const char* property) override;

	// Platform internals (the window's)
	void _Attach(BWindow* window);
	void _Detach();
	void _SetParent(BView* parent) { fParent = parent; }
	void _ParentResized(float dx, float dy);
	void _DrawTree(_cairo* context);

private:
	rgb_color PatternColor(const pattern& fill) const;

	BRect fFrame;
	uint32 fResizingMode;
	uint32 fFlags;
	rgb_color fViewColor{255, 255, 255, 255};
	rgb_color fHighColor{0, 0, 0, 255};
	rgb_color fLowColor{255, 255, 255, 255};
	BFont fFont;
	BView* fParent = nullptr;
	BWindow* fWindow = nullptr;
	std::vector<BView*> fChildren;
	_cairo* fContext = nullptr; // set while Draw runs
};

// Scripting helpers shared by windows and views: answer "View" of a list of
// children (count, by index, by name). Returns the child that the message
// goes on to, or nullptr when the request was answered here.
BHandler* resolve_child_view(BHandler* self, const std::vector<BView*>& children, BMessage* message,
                             BMessage* specifier, int32 what);
void add_rect(BMessage* message, const char* name, BRect rect);
