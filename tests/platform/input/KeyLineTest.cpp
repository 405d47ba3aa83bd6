// The line protocol of the standard-input source and the key code map.
#include "KeyLine.h"

#include "InputDefs.h"
#include "KeyCodes.h"

#include <gtest/gtest.h>
#include <linux/input.h>

TEST(KeyCodes, MultimediaKeysMapOntoTheirRowsAndOthersStayBelow)
{
	// Several Linux codes may share one media key, as KEY_PLAY, KEY_PLAYCD and KEY_PLAYPAUSE do.
	// Codes without a media meaning keep their number, and 0xFFFFFFFF is held down to 0xFFFFF so
	// that it stays below the media keys, which lie above 0x100000.
	struct {
		uint32 linux;
		int32 key;
	} cases[] = {
	        {KEY_PLAYPAUSE, B_MEDIA_PLAY_KEY},
	        {KEY_PLAY, B_MEDIA_PLAY_KEY},
	        {KEY_PLAYCD, B_MEDIA_PLAY_KEY},
	        {KEY_PAUSECD, B_MEDIA_PAUSE_KEY},
	        {KEY_STOPCD, B_MEDIA_STOP_KEY},
	        {KEY_STOP, B_MEDIA_STOP_KEY},
	        {KEY_EJECTCD, B_MEDIA_EJECT_KEY},
	        {KEY_EJECTCLOSECD, B_MEDIA_EJECT_KEY},
	        {KEY_PREVIOUSSONG, B_MEDIA_PREVIOUS_KEY},
	        {KEY_NEXTSONG, B_MEDIA_NEXT_KEY},
	        {KEY_MUTE, B_MEDIA_MUTE_KEY},
	        {KEY_VOLUMEDOWN, B_MEDIA_VOLUME_DOWN_KEY},
	        {KEY_VOLUMEUP, B_MEDIA_VOLUME_UP_KEY},
	        {KEY_A, KEY_A},
	        {KEY_PAUSE, KEY_PAUSE},
	        {KEY_FASTFORWARD, B_MEDIA_FORWARD_KEY},
	        {KEY_REWIND, B_MEDIA_REWIND_KEY},
	        {KEY_FORWARD, KEY_FORWARD}, // the browser's, not the media key
	        {KEY_MAX, KEY_MAX},
	        {0xFFFFFFFF, 0xFFFFF},
	};
	for (const auto& c : cases)
		EXPECT_EQ(key_code_for_linux(c.linux), c.key) << c.linux;
	// Sweeps every kernel code, not just the table's, so a mapping that lands outside both ranges
	// is caught.
	for (uint32 code = 0; code <= KEY_MAX; code++) {
		const int32 key = key_code_for_linux(code);
		EXPECT_TRUE(key < 0x100000 || (key >= B_MEDIA_PLAY_KEY && key <= B_MEDIA_VOLUME_UP_KEY))
		        << code;
	}
}

TEST(KeyLine, ParsesEventsAndRefusesMalformedLines)
{
	// A number below the media range is taken as a Linux code and mapped, so 163 gives the next
	// key and 30 gives KEY_A, while 0x100205 is already a key and stays. Key names must match in
	// case, but modifier names needn't: "key_mute" is refused and "Alt+SUPER" accepted. Missing
	// modifiers, "none" and "-" all mean 0, and an empty name beside a plus sign is an error.
	struct {
		const char* line;
		// B_NO_INIT marks a line that holds no event, blank or a comment, as distinct from
		// B_BAD_VALUE for a malformed one.
		status_t status;
		bool down;
		int32 key;
		uint32 modifiers;
		const char* error; // part of the error text
	} cases[] = {
	        {"down KEY_NEXTSONG none", B_OK, true, B_MEDIA_NEXT_KEY, 0, ""},
	        {"up KEY_NEXTSONG -", B_OK, false, B_MEDIA_NEXT_KEY, 0, ""},
	        {"down KEY_PLAYPAUSE shift+control", B_OK, true, B_MEDIA_PLAY_KEY,
	         B_SHIFT_KEY | B_CONTROL_KEY, ""},
	        {"  down\tKEY_MUTE  Alt+SUPER \r", B_OK, true, B_MEDIA_MUTE_KEY,
	         B_OPTION_KEY | B_COMMAND_KEY, ""},
	        {"down KEY_MUTE 0x41", B_OK, true, B_MEDIA_MUTE_KEY, 0x41, ""},
	        {"down KEY_MUTE 65", B_OK, true, B_MEDIA_MUTE_KEY, 0x41, ""},
	        {"down KEY_MUTE caps+num+scroll+menu", B_OK, true, B_MEDIA_MUTE_KEY,
	         B_CAPS_LOCK | B_NUM_LOCK | B_SCROLL_LOCK | B_MENU_KEY, ""},
	        {"down KEY_MUTE", B_OK, true, B_MEDIA_MUTE_KEY, 0, ""},
	        {"down 163 none", B_OK, true, B_MEDIA_NEXT_KEY, 0, ""},
	        {"down 30", B_OK, true, KEY_A, 0, ""},
	        {"down 0x100205", B_OK, true, B_MEDIA_NEXT_KEY, 0, ""},
	        {"down 0xFFFFF", B_OK, true, 0xFFFFF, 0, ""},
	        {"down -1", B_OK, true, -1, 0, ""},
	        {"down -2147483648", B_OK, true, INT32_MIN, 0, ""},
	        {"", B_NO_INIT, true, 0, 0, ""},
	        {"   ", B_NO_INIT, true, 0, 0, ""},
	        {"# a comment", B_NO_INIT, true, 0, 0, ""},
	        {"press KEY_MUTE", B_BAD_VALUE, true, 0, 0, "expected down or up"},
	        {"down", B_BAD_VALUE, true, 0, 0, "missing key"},
	        {"down KEY_NOPE", B_BAD_VALUE, true, 0, 0, "unknown key: KEY_NOPE"},
	        {"down key_mute", B_BAD_VALUE, true, 0, 0, "unknown key"},
	        {"down 2147483648", B_BAD_VALUE, true, 0, 0, "out of range"},
	        {"down 99999999999999999999", B_BAD_VALUE, true, 0, 0, "unknown key"},
	        {"down 12abc", B_BAD_VALUE, true, 0, 0, "unknown key"},
	        {"down KEY_MUTE shift+hyper", B_BAD_VALUE, true, 0, 0, "unknown modifier: hyper"},
	        {"down KEY_MUTE shift+", B_BAD_VALUE, true, 0, 0, "unknown modifier"},
	        {"down KEY_MUTE +shift", B_BAD_VALUE, true, 0, 0, "unknown modifier"},
	        {"down KEY_MUTE -1", B_BAD_VALUE, true, 0, 0, "out of range"},
	        {"down KEY_MUTE 0x100000000", B_BAD_VALUE, true, 0, 0, "out of range"},
	        {"down KEY_MUTE none extra", B_BAD_VALUE, true, 0, 0, "unexpected text"},
	};
	for (const auto& c : cases) {
		key_line event;
		std::string error;
		const status_t status = parse_key_line(c.line, &event, &error);
		EXPECT_EQ(status, c.status) << c.line;
		// The event is compared just for accepted lines, so the down, key and modifiers in the
		// other rows are mere fillers.
		if (status == B_OK && c.status == B_OK) {
			EXPECT_EQ(event.down, c.down) << c.line;
			EXPECT_EQ(event.key, c.key) << c.line;
			EXPECT_EQ(event.modifiers, c.modifiers) << c.line;
		}
		// Matched as a part of the text, so the wording around it may change without breaking the
		// test.
		if (c.status == B_BAD_VALUE) {
			EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
		}
	}
}

TEST(KeyLine, FormattedLinesParseBackToTheSameEvent)
{
	// The lines include a negative key and the largest key and modifier values, 0x7fffffff and
	// 0xffffffff, where a signed or narrowed conversion would lose the value.
	for (const char* line :
	     {"down KEY_NEXTSONG none", "up KEY_A shift", "down 0x100205 0x2", "down -7 none",
	      "up 0x7fffffff 0xffffffff", "down KEY_LEFTMETA command"}) {
		key_line event, again;
		std::string error;
		// Stops at the first failure, since a refused line leaves no event worth formatting.
		ASSERT_EQ(parse_key_line(line, &event, &error), B_OK) << line;
		// The text itself isn't compared with the original line, as one event can be written in
		// several ways; just the parsed fields must agree.
		const std::string formatted = format_key_line(event);
		ASSERT_EQ(parse_key_line(formatted, &again, &error), B_OK) << formatted << ": " << error;
		EXPECT_EQ(again.down, event.down) << formatted;
		EXPECT_EQ(again.key, event.key) << formatted;
		EXPECT_EQ(again.modifiers, event.modifiers) << formatted;
	}
}
