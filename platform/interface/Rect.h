// BPoint and BRect: coordinates in floats. A rect includes its edges, so
// its width is right - left and it covers right - left + 1 pixels. Plain
// value types.
#pragma once

#include <algorithm>

class BPoint
{
public:
	constexpr BPoint() = default;
	constexpr BPoint(float x, float y) : x(x), y(y) {}

	bool operator==(const BPoint& other) const { return x == other.x && y == other.y; }
	bool operator!=(const BPoint& other) const { return !(*this == other); }
	BPoint operator+(const BPoint& other) const { return BPoint(x + other.x, y + other.y); }
	BPoint operator-(const BPoint& other) const { return BPoint(x - other.x, y - other.y); }

	float x = 0;
	float y = 0;
};

class BRect
{
public:
	// The default rect is invalid (right < left).
	constexpr BRect() = default;
	constexpr BRect(float left, float top, float right, float bottom)
	    : left(left), top(top), right(right), bottom(bottom)
	{
	}
	constexpr BRect(BPoint leftTop, BPoint rightBottom)
	    : left(leftTop.x), top(leftTop.y), right(rightBottom.x), bottom(rightBottom.y)
	{
	}

	float Width() const { return right - left; }
	float Height() const { return bottom - top; }
	// Equal edges count as valid: such a rect has width 0 and still covers one column of pixels.
	bool IsValid() const { return left <= right && top <= bottom; }
	BPoint LeftTop() const { return BPoint(left, top); }
	BPoint RightBottom() const { return BPoint(right, bottom); }

	BRect& OffsetBy(float dx, float dy)
	{
		left += dx, right += dx, top += dy, bottom += dy;
		return *this;
	}
	// The shift is taken from the current left top, so the size is kept: (10, 20, 30, 50) moved to
	// 0, 0 becomes (0, 0, 20, 30).
	BRect& OffsetTo(float x, float y) { return OffsetBy(x - left, y - top); }
	BRect OffsetToCopy(float x, float y) const { return BRect(*this).OffsetTo(x, y); }
	BRect OffsetByCopy(float dx, float dy) const { return BRect(*this).OffsetBy(dx, dy); }
	BRect& InsetBy(float dx, float dy)
	{
		// Both sides move, so the width changes by twice dx. (0, 0, 10, 10) inset by 3 is (3, 3,
		// 7, 7); inset by 6 it is (6, 6, 4, 4), which is invalid. Negative values grow the rect.
		left += dx, right -= dx, top += dy, bottom -= dy;
		return *this;
	}
	BRect InsetByCopy(float dx, float dy) const { return BRect(*this).InsetBy(dx, dy); }

	BRect operator&(const BRect& other) const
	{
		// Rects that do not meet give an invalid result, so check IsValid before use: 0 to 4 and 6
		// to 9 give left 6, right 4.
		return BRect(std::max(left, other.left), std::max(top, other.top),
		             std::min(right, other.right), std::min(bottom, other.bottom));
	}
	bool Contains(BPoint point) const
	{
		// The far edges belong to the rect: with right at 9, x = 9 is inside and 9.5 is not.
		return point.x >= left && point.x <= right && point.y >= top && point.y <= bottom;
	}
	bool operator==(const BRect& other) const
	{
		return left == other.left && top == other.top && right == other.right &&
		       bottom == other.bottom;
	}
	bool operator!=(const BRect& other) const { return !(*this == other); }

	float left = 0;
	float top = 0;
	float right = -1;
	float bottom = -1;
};
