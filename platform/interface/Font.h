// BFont: a font as the views draw with it: a fontconfig family, a size in
// pixels and a face. be_plain_font is the system's sans-serif at 12 px,
// be_bold_font the same in bold; both live for the whole program.
// Text is measured with Pango. A plain value type; the measuring calls are
// thread-safe.
#pragma once

#include "kernel/SupportDefs.h"

#include <string>

// Faces.
enum : uint16 {
	B_ITALIC_FACE = 0x0001,
	B_UNDERSCORE_FACE = 0x0002,
	B_NEGATIVE_FACE = 0x0004,
	B_OUTLINED_FACE = 0x0008,
	B_STRIKEOUT_FACE = 0x0010,
	B_BOLD_FACE = 0x0020,
	B_REGULAR_FACE = 0x0040,
};

// What SetFont takes from the font.
enum : uint32 {
	B_FONT_FAMILY_AND_STYLE = 0x0001,
	B_FONT_SIZE = 0x0002,
	B_FONT_SHEAR = 0x0004,
	B_FONT_ROTATION = 0x0008,
	B_FONT_SPACING = 0x0010,
	B_FONT_ENCODING = 0x0020,
	B_FONT_FACE = 0x0040,
	B_FONT_FLAGS = 0x0080,
	B_FONT_FALSE_BOLD_WIDTH = 0x0100,
	B_FONT_ALL = 0x01FF,
};

// How a text that does not fit its width is shortened: an ellipsis at its
// end, its beginning or its middle, or not at all.
enum : uint32 {
	B_TRUNCATE_END = 0,
	B_TRUNCATE_BEGINNING = 1,
	B_TRUNCATE_MIDDLE = 2,
	B_NO_TRUNCATION = ~uint32(0),
};

struct font_height {
	float ascent = 0;
	float descent = 0;
	float leading = 0;
};

class BFont
{
public:
	BFont();
	BFont(const BFont* font);
	BFont(const BFont& font) = default;
	BFont& operator=(const BFont& font) = default;

	void SetFamily(const char* family) { fFamily = family ? family : ""; }
	const char* Family() const { return fFamily.c_str(); }
	void SetSize(float size);
	float Size() const { return fSize; }
	void SetFace(uint16 face);
	uint16 Face() const { return fFace; }

	// Takes the parts that mask names from font.
	void Apply(const BFont& font, uint32 mask);

	// Width of the text in pixels (its logical extent), and the font's
	// vertical metrics.
	float StringWidth(const char* text) const;
	void GetHeight(font_height* height) const;

	bool operator==(const BFont& other) const
	{
		return fFamily == other.fFamily && fSize == other.fSize && fFace == other.fFace;
	}
	bool operator!=(const BFont& other) const { return !(*this == other); }

private:
	std::string fFamily;
	float fSize;
	uint16 fFace;
};

extern const BFont* be_plain_font;
extern const BFont* be_bold_font;
