// BScreen: the screen the windows are shown on. Frame() is the part of it
// that windows may use: on X11 the monitor that holds the pointer (else the
// primary one), less the desktop's panels, in root coordinates; 0, 0,
// 1023, 767 when there is no display. Scale() is the desktop's size of
// text and symbols against 96 dpi: Xft.dpi / 96, 1 when it is not set.
// Cheap to make; thread-safe. Frame() asks the X server, so it is not for
// a tight loop.
#pragma once

#include "interface/Rect.h"
#include "kernel/Errors.h"

struct screen_id {
	int32 id;
	bool operator==(const screen_id& other) const { return id == other.id; }
};

constexpr screen_id B_MAIN_SCREEN_ID = {0};

class BScreen
{
public:
	explicit BScreen(screen_id id = B_MAIN_SCREEN_ID);

	bool IsValid() const { return fValid; }
	status_t InitCheck() const { return fValid ? B_OK : B_ERROR; }
	BRect Frame() const;
	float Scale() const;
	screen_id ID() const { return fID; }

private:
	screen_id fID;
	bool fValid;
};
