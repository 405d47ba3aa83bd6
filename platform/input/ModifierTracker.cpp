/*
 * Keeps two kinds of state: one held bit per row of kModifierKeys, and lock bits that flip.
 * KeyEvent routes a code to one or the other, while Hold and SetLocks set them directly. Modifiers
 * combines both afresh on each call.
 */
#include "ModifierTracker.h"

#include "InputDefs.h"

#include <linux/input.h>

namespace
{

struct ModifierKey {
	uint32 code;
	uint32 bits;
};

// The row number is the bit index in fHeld, a bitset of 16, so the table must not outgrow it.
constexpr ModifierKey kModifierKeys[] = {
        {KEY_LEFTSHIFT, B_SHIFT_KEY | B_LEFT_SHIFT_KEY},
        {KEY_RIGHTSHIFT, B_SHIFT_KEY | B_RIGHT_SHIFT_KEY},
        {KEY_LEFTCTRL, B_CONTROL_KEY | B_LEFT_CONTROL_KEY},
        {KEY_RIGHTCTRL, B_CONTROL_KEY | B_RIGHT_CONTROL_KEY},
        {KEY_LEFTALT, B_OPTION_KEY | B_LEFT_OPTION_KEY},
        {KEY_RIGHTALT, B_OPTION_KEY | B_RIGHT_OPTION_KEY},
        {KEY_LEFTMETA, B_COMMAND_KEY | B_LEFT_COMMAND_KEY},
        {KEY_RIGHTMETA, B_COMMAND_KEY | B_RIGHT_COMMAND_KEY},
        {KEY_COMPOSE, B_MENU_KEY},
};

uint32 lock_bit(uint32 code)
{
	switch (code) {
	case KEY_CAPSLOCK:
		return B_CAPS_LOCK;
	case KEY_NUMLOCK:
		return B_NUM_LOCK;
	case KEY_SCROLLLOCK:
		return B_SCROLL_LOCK;
	default:
		return 0;
	}
}

} // namespace

void ModifierTracker::KeyEvent(uint32 linuxCode, int32 value)
{
	if (uint32 lock = lock_bit(linuxCode); lock != 0) {
		if (value == 1)
			fLocks ^= lock;
		return;
	}
	for (size_t i = 0; i < std::size(kModifierKeys); i++) {
		if (kModifierKeys[i].code == linuxCode)
			fHeld[i] = value != 0;
	}
}

void ModifierTracker::Hold(uint32 linuxCode)
{
	for (size_t i = 0; i < std::size(kModifierKeys); i++) {
		if (kModifierKeys[i].code == linuxCode)
			fHeld[i] = true;
	}
}

void ModifierTracker::SetLocks(uint32 lockBits)
{
	fLocks = lockBits & (B_CAPS_LOCK | B_NUM_LOCK | B_SCROLL_LOCK);
}

void ModifierTracker::ReleaseAll()
{
	fHeld.reset();
}

uint32 ModifierTracker::Modifiers() const
{
	// Rebuilt from the held keys instead of cleared on release: with both Shift keys down, letting
	// one go keeps B_SHIFT_KEY set.
	uint32 bits = fLocks;
	for (size_t i = 0; i < std::size(kModifierKeys); i++) {
		if (fHeld[i])
			bits |= kModifierKeys[i].bits;
	}
	return bits;
}
