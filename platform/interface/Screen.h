// BScreen: the screen the windows are shown on. Frame() is the X root
// window's size (1024 x 768 when there is no display), with its left top
// corner at 0, 0. Cheap to make; thread-safe.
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
	screen_id ID() const { return fID; }

private:
	screen_id fID;
	bool fValid;
};
