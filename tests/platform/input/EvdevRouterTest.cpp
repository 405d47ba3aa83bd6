// The evdev source's translation, grab logic and modifier tracking, on
// recorded event streams of two devices sharing one modifier state.
#include "EvdevRouter.h"

#include "InputDefs.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// One raw kernel event, and the index (0 or 1) of the router that receives it.
struct Step {
	int device;
	uint16 type, code;
	int32 value;
};

// The two lists differ on purpose: seen holds every key event offered to the filter, even those it
// swallows, while emitted holds the raw events that were passed on.
struct Scenario {
	const char* name;
	std::vector<Step> steps;
	std::vector<std::string> seen;    // what the filters got
	std::vector<std::string> emitted; // "device: type code value"
};

// Stands for the key filter: swallows next and play presses and repeats
// unless Shift is held.
filter_result StandInFilter(const key_event& event)
{
	// Releases are always dispatched here. When a release is missing from emitted after a
	// swallowed press, it's the router that held it back, not this filter.
	const bool mine = event.key == B_MEDIA_NEXT_KEY || event.key == B_MEDIA_PLAY_KEY;
	if (event.down && mine && (event.modifiers & B_SHIFT_KEY) == 0)
		return B_SKIP_MESSAGE;
	return B_DISPATCH_MESSAGE;
}

// Gives the text the seen lists use: a held next key without modifiers reads "down repeat 0x100205
// 0x0". The key comes first, then the modifiers, both in hex.
std::string Describe(const key_event& event)
{
	char text[80];
	snprintf(text, sizeof(text), "%s%s 0x%x 0x%x%s", event.down ? "down" : "up",
	         event.repeat ? " repeat" : "", event.key, event.modifiers,
	         event.unmapped ? " unmapped" : "");
	return text;
}

const uint16 K = EV_KEY, Y = EV_SYN, R = EV_REL, M = EV_MSC;
const uint16 REPORT = SYN_REPORT;

// Keys are hex in seen but decimal in emitted, so KEY_A is 0x1e in one and 30 in the other. A
// modifier's own press already carries its bit: left Shift gives 0x101, right Shift added gives
// 0x301, and releasing the left leaves 0x201. Scan codes (EV_MSC) are never passed on, and a
// report whose frame has nothing left is dropped with it. A release follows its press: in the
// Shift scenario next went down with 0x101 and passed, so its release passes as well.
const Scenario kScenarios[] = {
        {"a swallowed press keeps its repeat and release from the desktop",
         {{0, M, MSC_SCAN, 0xc00b5},
          {0, K, KEY_NEXTSONG, 1},
          {0, Y, REPORT, 0},
          {0, K, KEY_NEXTSONG, 2},
          {0, Y, REPORT, 0},
          {0, M, MSC_SCAN, 0xc00b5},
          {0, K, KEY_NEXTSONG, 0},
          {0, Y, REPORT, 0}},
         {"down 0x100205 0x0", "down repeat 0x100205 0x0", "up 0x100205 0x0"},
         {}},
        {"letters pass with their frames",
         {{0, M, MSC_SCAN, 0x70004},
          {0, K, KEY_A, 1},
          {0, Y, REPORT, 0},
          {0, K, KEY_A, 0},
          {0, Y, REPORT, 0}},
         {"down 0x1e 0x0", "up 0x1e 0x0"},
         {"0: 1 30 1", "0: 0 0 0", "0: 1 30 0", "0: 0 0 0"}},
        {"shift on one keyboard counts for the media key of another",
         {{0, K, KEY_LEFTSHIFT, 1},
          {0, Y, REPORT, 0},
          {1, K, KEY_NEXTSONG, 1},
          {1, Y, REPORT, 0},
          {1, K, KEY_NEXTSONG, 0},
          {1, Y, REPORT, 0},
          {0, K, KEY_LEFTSHIFT, 0},
          {0, Y, REPORT, 0},
          {1, K, KEY_NEXTSONG, 1},
          {1, Y, REPORT, 0}},
         {"down 0x2a 0x101 unmapped", "down 0x100205 0x101", "up 0x100205 0x101",
          "up 0x2a 0x0 unmapped", "down 0x100205 0x0"},
         {"0: 1 42 1", "0: 0 0 0", "1: 1 163 1", "1: 0 0 0", "1: 1 163 0", "1: 0 0 0", "0: 1 42 0",
          "0: 0 0 0"}},
        {"the lock keys toggle on presses only",
         {{0, K, KEY_CAPSLOCK, 1},
          {0, K, KEY_CAPSLOCK, 2},
          {0, K, KEY_CAPSLOCK, 0},
          {0, K, KEY_PLAYPAUSE, 1},
          {0, K, KEY_NUMLOCK, 1},
          {0, K, KEY_NUMLOCK, 0},
          {0, K, KEY_CAPSLOCK, 1},
          {0, K, KEY_CAPSLOCK, 0},
          {0, K, KEY_PLAYPAUSE, 0}},
         {"down 0x3a 0x8 unmapped", "down repeat 0x3a 0x8 unmapped", "up 0x3a 0x8 unmapped",
          "down 0x100201 0x8", "down 0x45 0x28 unmapped", "up 0x45 0x28 unmapped",
          "down 0x3a 0x20 unmapped", "up 0x3a 0x20 unmapped", "up 0x100201 0x20"},
         {"0: 1 58 1", "0: 1 58 2", "0: 1 58 0", "0: 1 69 1", "0: 1 69 0", "0: 1 58 1",
          "0: 1 58 0"}},
        {"each side keeps Shift, Control, Alt and Super held",
         {{0, K, KEY_LEFTSHIFT, 1},
          {0, K, KEY_RIGHTSHIFT, 1},
          {0, K, KEY_LEFTSHIFT, 0},
          {0, K, KEY_RIGHTCTRL, 1},
          {0, K, KEY_LEFTALT, 1},
          {0, K, KEY_RIGHTMETA, 1},
          {0, K, KEY_COMPOSE, 1},
          {0, K, KEY_B, 1}},
         {"down 0x2a 0x101 unmapped", "down 0x36 0x301 unmapped", "up 0x2a 0x201 unmapped",
          "down 0x61 0x2205 unmapped", "down 0x38 0x6245 unmapped", "down 0x7e 0x6a47 unmapped",
          "down 0x7f 0x6ac7 unmapped", "down 0x30 0x6ac7"},
         {"0: 1 42 1", "0: 1 54 1", "0: 1 42 0", "0: 1 97 1", "0: 1 56 1", "0: 1 126 1",
          "0: 1 127 1", "0: 1 48 1"}},
        {"lost events forget held keys and drop the rest of the frame",
         {{0, K, KEY_LEFTSHIFT, 1},
          {0, Y, REPORT, 0},
          {0, Y, SYN_DROPPED, 0},
          {0, K, KEY_X, 1},
          {0, Y, REPORT, 0},
          {0, K, KEY_NEXTSONG, 1},
          {0, Y, REPORT, 0}},
         {"down 0x2a 0x101 unmapped", "down 0x100205 0x0"},
         {"0: 1 42 1", "0: 0 0 0"}},
        {"pointer motion of a keyboard with a built-in pointer passes",
         {{0, R, REL_X, 5},
          {0, R, REL_Y, -3},
          {0, Y, REPORT, 0},
          {0, K, BTN_LEFT, 1},
          {0, Y, REPORT, 0}},
         {"down 0x110 0x0"},
         {"0: 2 0 5", "0: 2 1 -3", "0: 0 0 0", "0: 1 272 1", "0: 0 0 0"}},
        {"values and codes the kernel never sends are ignored",
         {{0, K, KEY_A, 3},
          {0, K, KEY_A, -1},
          {0, K, KEY_CNT, 1},
          {0, K, 0xFFFF, 1},
          {0, Y, REPORT, 0},
          {0, EV_LED, LED_CAPSL, 1},
          {0, Y, REPORT, 0}},
         {},
         {}},
};

} // namespace

TEST(EvdevRouter, RecordedStreams)
{
	for (const Scenario& scenario : kScenarios) {
		// Made anew for each scenario, so that keys held or locks set at the end of one can't
		// colour the next.
		ModifierTracker modifiers;
		std::vector<std::string> seen, emitted;
		// Records before deciding, which is how swallowed events still show up in seen.
		auto filter = [&](const key_event& event) {
			seen.push_back(Describe(event));
			return StandInFilter(event);
		};
		// Both routers point at the same tracker. That is what lets Shift pressed on device 0
		// count for a media key on device 1.
		EvdevRouter devices[2] = {EvdevRouter(&modifiers, filter), EvdevRouter(&modifiers, filter)};
		for (const Step& step : scenario.steps) {
			input_event event = {};
			event.input_event_sec = 100;
			event.input_event_usec = 42;
			event.type = step.type;
			event.code = step.code;
			event.value = step.value;
			// Empty for every step, so whatever comes out belongs to this step's device and can be
			// labelled with its index.
			std::vector<input_event> out;
			devices[step.device].Process(event, &out);
			for (const input_event& e : out) {
				char text[64];
				snprintf(text, sizeof(text), "%d: %u %u %d", step.device, e.type, e.code, e.value);
				emitted.push_back(text);
			}
		}
		// Whole lists are compared, so an extra, missing or reordered event fails as well as a
		// wrong one.
		EXPECT_EQ(seen, scenario.seen) << scenario.name;
		EXPECT_EQ(emitted, scenario.emitted) << scenario.name;
	}
}

TEST(EvdevRouter, KeyEventsCarryTheKernelTimestamp)
{
	ModifierTracker modifiers;
	// Starts at 0, so the test also fails if the filter is never called.
	bigtime_t when = 0;
	EvdevRouter router(&modifiers, [&](const key_event& event) {
		when = event.when;
		return B_DISPATCH_MESSAGE;
	});
	input_event event = {};
	event.input_event_sec = 1700000000;
	event.input_event_usec = 123456;
	event.type = EV_KEY;
	event.code = KEY_A;
	event.value = 1;
	std::vector<input_event> out;
	router.Process(event, &out);
	// Seconds and microseconds join into one count of microseconds: 1700000000 * 1000000 + 123456.
	EXPECT_EQ(when, 1700000000123456LL);
}

TEST(EvdevRouter, OnlyKeyboardsAreGrabbed)
{
	// Builds a device's capabilities by setting just the listed bits, types and keys separately,
	// so that a case can name keys without the key type.
	auto device = [](std::initializer_list<int> types, std::initializer_list<int> keys) {
		evdev_capabilities capabilities;
		for (int type : types)
			capabilities.types[size_t(type)] = true;
		for (int key : keys)
			capabilities.keys[size_t(key)] = true;
		return capabilities;
	};
	// Letters or media keys make a device worth grabbing, and relative motion beside them doesn't
	// prevent it. A lone power button or mouse buttons aren't enough. The touchpad case has the
	// same letters as the keyboard but is refused with EV_ABS and BTN_TOUCH present, and letters
	// count for nothing unless EV_KEY is there too.
	struct {
		const char* name;
		evdev_capabilities capabilities;
		bool grabbed;
	} cases[] = {
	        {"keyboard",
	         device({EV_SYN, EV_KEY, EV_MSC, EV_LED, EV_REP}, {KEY_A, KEY_Z, KEY_SPACE}), true},
	        {"consumer control", device({EV_SYN, EV_KEY}, {KEY_NEXTSONG, KEY_VOLUMEUP}), true},
	        {"keyboard with a trackpoint", device({EV_KEY, EV_REL}, {KEY_A, KEY_Z, KEY_SPACE}),
	         true},
	        {"power button", device({EV_SYN, EV_KEY}, {KEY_POWER}), false},
	        {"mouse", device({EV_SYN, EV_KEY, EV_REL}, {BTN_LEFT, BTN_RIGHT}), false},
	        {"touchpad", device({EV_SYN, EV_KEY, EV_ABS}, {BTN_TOUCH, KEY_A, KEY_Z, KEY_SPACE}),
	         false},
	        {"keys without the key type", device({EV_SYN}, {KEY_A, KEY_Z, KEY_SPACE}), false},
	        {"nothing", device({}, {}), false},
	};
	for (const auto& c : cases)
		EXPECT_EQ(is_grabbable_keyboard(c.capabilities), c.grabbed) << c.name;
}

// After lost events the device's key state is read back: the desktop gets
// the release it missed, and a modifier held meanwhile counts again.
TEST(EvdevRouter, ResyncAfterLostEvents)
{
	ModifierTracker modifiers;
	std::vector<std::string> seen;
	EvdevRouter router(&modifiers, [&](const key_event& event) {
		seen.push_back(Describe(event));
		return StandInFilter(event);
	});
	// Sends one event and returns how many came out, so 0 means that it was swallowed or dropped.
	auto feed = [&](uint16 type, uint16 code, int32 value) {
		input_event event = {};
		event.type = type;
		event.code = code;
		event.value = value;
		std::vector<input_event> out;
		router.Process(event, &out);
		return out.size();
	};
	feed(EV_KEY, KEY_NEXTSONG, 1); // swallowed
	feed(EV_KEY, KEY_A, 1);        // reaches the desktop
	feed(EV_SYN, SYN_REPORT, 0);
	EXPECT_FALSE(router.NeedsResync());
	// Lost meanwhile: A and next went up, left Shift went down.
	feed(EV_SYN, SYN_DROPPED, 0);
	// Between SYN_DROPPED and the next report the stream can't be relied on, so even an ordinary
	// key is discarded.
	EXPECT_EQ(feed(EV_KEY, KEY_B, 1), 0u);
	feed(EV_SYN, SYN_REPORT, 0);
	// Asking clears the flag: the first call gives true, the second false. A caller must therefore
	// resync as soon as it sees true.
	ASSERT_TRUE(router.NeedsResync());
	EXPECT_FALSE(router.NeedsResync());

	// The key state as read back from the device: left Shift is down, while A and next, with their
	// bits clear, are up.
	std::bitset<KEY_CNT> down;
	down[KEY_LEFTSHIFT] = true;
	std::vector<input_event> out;
	router.Resync(down, &out);
	// Just A's release and a closing report come out. The desktop never saw next go down, so it
	// gets no release for it, and the Shift press isn't sent either.
	ASSERT_EQ(out.size(), 2u);
	EXPECT_EQ(out[0].type, EV_KEY);
	EXPECT_EQ(out[0].code, KEY_A);
	EXPECT_EQ(out[0].value, 0);
	EXPECT_EQ(out[1].type, EV_SYN);
	// The swallowed mark goes with the key, so the next press is judged afresh.
	EXPECT_FALSE(router.IsSwallowed(KEY_NEXTSONG));
	EXPECT_EQ(modifiers.Modifiers(), uint32(B_SHIFT_KEY | B_LEFT_SHIFT_KEY));

	// Shift now counts: next is passed on and reaches the desktop.
	EXPECT_EQ(feed(EV_KEY, KEY_NEXTSONG, 1), 1u);
	// No Shift event was ever fed in; the 0x101 the filter sees comes from Resync alone.
	EXPECT_EQ(seen.back(), "down 0x100205 0x101");
}
