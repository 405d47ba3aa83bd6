// Platform internal: a copy of a window's pixels, for tests and the
// display connection. Plain value type.
#pragma once

#include "interface/InterfaceDefs.h"

#include <vector>

namespace quibo
{

struct PixelImage {
	int32 width = 0;
	int32 height = 0;
	// Premultiplied 0xAARRGGBB, row after row.
	std::vector<uint32> pixels;

	// The colour at a pixel (alpha 0 outside the image).
	rgb_color At(int32 x, int32 y) const;
	bool IsEmpty() const { return pixels.empty(); }
};

} // namespace quibo
