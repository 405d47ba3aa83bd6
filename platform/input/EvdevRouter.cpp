/*
 * Runs one device's key events through the filter and decides which of them reach the output list.
 * Two bitsets carry the state between events: the keys whose press was swallowed, and the keys the
 * output shows as down. After lost events Process stays quiet until the next report; the caller
 * then learns from NeedsResync that it must hand the real key state to Resync, which brings both
 * sets in line with it.
 */
#include "EvdevRouter.h"

#include "KeyCodes.h"

#include <utility>

EvdevRouter::EvdevRouter(ModifierTracker* modifiers, FilterFunc filter)
    : fModifiers(modifiers), fFilter(std::move(filter))
{
}

void EvdevRouter::Process(const input_event& event, std::vector<input_event>* out)
{
	switch (event.type) {
	case EV_KEY:
		if (!fDropping)
			ProcessKey(event, out);
		break;
	case EV_REL:
		if (!fDropping) {
			out->push_back(event);
			fFrameHasEvents = true;
		}
		break;
	case EV_SYN:
		if (event.code == SYN_DROPPED) {
			// Until the next report the device's events are incomplete.
			fDropping = true;
			Reset();
		} else if (event.code == SYN_REPORT) {
			if (fFrameHasEvents && !fDropping)
				out->push_back(event);
			// Has to read fDropping before it is cleared below. The report that ends the gap is
			// itself not passed on.
			fNeedsResync = fNeedsResync || fDropping;
			fFrameHasEvents = false;
			fDropping = false;
		}
		break;
	default:
		break;
	}
}

void EvdevRouter::Reset()
{
	fModifiers->ReleaseAll();
	fFrameHasEvents = false;
}

bool EvdevRouter::NeedsResync()
{
	const bool needed = fNeedsResync;
	fNeedsResync = false;
	return needed;
}

void EvdevRouter::Resync(const std::bitset<KEY_CNT>& down, std::vector<input_event>* out)
{
	bool released = false;
	for (uint32 code = 0; code < KEY_CNT; code++) {
		if (down[code]) {
			if (is_modifier_key(code))
				fModifiers->Hold(code);
			continue;
		}
		fSwallowed[code] = false;
		if (fEmittedDown[code]) {
			input_event release = {};
			release.type = EV_KEY;
			release.code = uint16(code);
			release.value = 0;
			out->push_back(release);
			fEmittedDown[code] = false;
			released = true;
		}
	}
	if (released) {
		input_event report = {};
		report.type = EV_SYN;
		report.code = SYN_REPORT;
		out->push_back(report);
	}
}

void EvdevRouter::ProcessKey(const input_event& event, std::vector<input_event>* out)
{
	// Also keeps the code within the bitsets indexed below.
	if (event.code >= KEY_CNT || event.value < 0 || event.value > 2)
		return;
	fModifiers->KeyEvent(event.code, event.value);

	key_event key;
	key.down = event.value != 0;
	key.repeat = event.value == 2;
	key.key = key_code_for_linux(event.code);
	key.modifiers = fModifiers->Modifiers();
	key.when = bigtime_t(event.input_event_sec) * 1000000 + event.input_event_usec;
	key.unmapped = is_modifier_key(event.code);

	// Press, repeat and release arrive as 1, 2 and 0. A press the filter skips sets the mark, a
	// repeat leaves it as it is, and the release clears it but is still held back, which is why
	// the old value is saved first.
	const bool wasSwallowed = fSwallowed[event.code];
	const filter_result result = fFilter(key);
	if (event.value == 0) {
		fSwallowed[event.code] = false;
		if (wasSwallowed)
			return;
	} else if (event.value == 1) {
		fSwallowed[event.code] = result == B_SKIP_MESSAGE;
	}
	// An auto-repeat of a swallowed press stays away from the desktop even
	// when it is dispatched: it would be a repeat without a press.
	if (result == B_SKIP_MESSAGE || fSwallowed[event.code])
		return;
	out->push_back(event);
	// Resync later sends a release for a key marked here that turns out to be up.
	fEmittedDown[event.code] = event.value != 0;
	fFrameHasEvents = true;
}

bool is_grabbable_keyboard(const evdev_capabilities& capabilities)
{
	if (!capabilities.types[EV_KEY] || capabilities.types[EV_ABS])
		return false;
	// A device with only a few other keys, such as a power button, has neither set and is left
	// alone.
	const bool letters =
	        capabilities.keys[KEY_A] && capabilities.keys[KEY_Z] && capabilities.keys[KEY_SPACE];
	static constexpr uint32 kMediaKeys[] = {
	        KEY_PLAYPAUSE, KEY_PLAY,       KEY_PLAYCD,       KEY_PAUSECD,      KEY_STOPCD,
	        KEY_STOP,      KEY_EJECTCD,    KEY_EJECTCLOSECD, KEY_PREVIOUSSONG, KEY_NEXTSONG,
	        KEY_MUTE,      KEY_VOLUMEDOWN, KEY_VOLUMEUP};
	bool media = false;
	for (uint32 code : kMediaKeys)
		media = media || capabilities.keys[code];
	return letters || media;
}
