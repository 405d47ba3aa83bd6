// ModifierTracker: the modifier bits that follow from the key events seen.
//
// Shift, Control, Option (Alt), Command (Super) and Menu are held while any
// key of theirs is down (the left/right bits say which); the lock keys
// toggle on each press (not on auto-repeat). One tracker serves every
// keyboard of a source, so a modifier on one device counts for a media key
// on another. Not thread-safe: the event thread owns it.
#pragma once

#include "kernel/SupportDefs.h"

#include <bitset>

class ModifierTracker
{
public:
	// value: 0 release, 1 press, 2 auto-repeat (the kernel's EV_KEY values).
	void KeyEvent(uint32 linuxCode, int32 value);
	// Sets the lock states, e.g. from a keyboard's LEDs at start.
	void SetLocks(uint32 lockBits);
	// Marks a modifier key as held without toggling anything (a key state
	// read back from a device).
	void Hold(uint32 linuxCode);
	// Forgets every held key (the device state was lost); locks stay.
	void ReleaseAll();

	uint32 Modifiers() const;

private:
	std::bitset<16> fHeld; // indexes of kModifierKeys
	uint32 fLocks = 0;
};
