// EvdevRouter: what the input server does with the events of one grabbed
// keyboard device.
//
// A grabbed device's events reach nobody else, so every event that the
// filters pass on is re-emitted through the virtual (uinput) keyboard. A
// key press that a filter swallows marks the key: its auto-repeats go
// through the filters again, and its release goes through them as a key-up
// but is never re-emitted, since the desktop never saw the press. Relative
// motion (a keyboard with a built-in pointer) passes untouched; scan codes
// and other bookkeeping events are dropped; a frame ends with SYN_REPORT
// only when it carried something. One router per device; the modifier
// tracker is shared by all devices. Event thread only.
#pragma once

#include "KeyEvent.h"
#include "ModifierTracker.h"
#include "input/InputServerFilter.h"

#include <bitset>
#include <functional>
#include <linux/input.h>
#include <vector>

class EvdevRouter
{
public:
	using FilterFunc = std::function<filter_result(const key_event&)>;

	EvdevRouter(ModifierTracker* modifiers, FilterFunc filter);

	// Takes one event read from the device and appends what to re-emit.
	void Process(const input_event& event, std::vector<input_event>* out);
	// The device lost events (SYN_DROPPED): held keys are forgotten.
	void Reset();
	// True once after lost events, when the device's key state should be
	// read back (EVIOCGKEY) and given to Resync.
	bool NeedsResync();
	// Takes the keys the device holds down now: held modifiers count
	// again, a swallowed key that is up no longer waits for its release,
	// and a key the desktop saw go down that is up now is released to it.
	void Resync(const std::bitset<KEY_CNT>& down, std::vector<input_event>* out);

	bool IsSwallowed(uint32 code) const { return code < KEY_CNT && fSwallowed[code]; }

private:
	void ProcessKey(const input_event& event, std::vector<input_event>* out);

	ModifierTracker* fModifiers;
	FilterFunc fFilter;
	std::bitset<KEY_CNT> fSwallowed;
	std::bitset<KEY_CNT> fEmittedDown;
	bool fFrameHasEvents = false;
	bool fDropping = false;
	bool fNeedsResync = false;
};

// Capabilities of an input device, as EVIOCGBIT reports them.
struct evdev_capabilities {
	std::bitset<EV_CNT> types;
	std::bitset<KEY_CNT> keys;
};

// Whether the input server grabs the device: it has keys, either letters
// or multimedia keys, and no absolute axes (touchpads, tablets and
// joysticks would lose their pointer through the virtual keyboard).
bool is_grabbable_keyboard(const evdev_capabilities& capabilities);
