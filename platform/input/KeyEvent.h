// key_event: one key press, auto-repeat or release, as every event source
// of the input server reports it, and the message the filters see for it.
#pragma once

#include "kernel/SupportDefs.h"

class BMessage;

struct key_event {
	bool down = true;
	bool repeat = false; // an auto-repeated press
	int32 key = 0;       // platform key code (KeyCodes.h)
	uint32 modifiers = 0;
	bigtime_t when = 0;
	bool unmapped = false; // a key without a character (the modifier keys)
};

// B_KEY_DOWN, B_KEY_UP or B_UNMAPPED_KEY_DOWN (B_UNMAPPED_KEY_UP) with
// int32 "key", int32 "modifiers", int64 "when" and, for auto-repeats,
// int32 "be:key_repeat".
void make_key_message(const key_event& event, BMessage* message);
