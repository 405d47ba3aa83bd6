// The line protocol of the input server's standard-input source:
//
//     down KEY [MODIFIERS]
//     up KEY [MODIFIERS]
//
// KEY is a kernel key name (KEY_NEXTSONG) or a number: up to KEY_MAX a
// Linux key code, mapped like a keyboard's; above it a platform key code
// taken as it stands (so tools can send any code, 0x100205 or -1).
// MODIFIERS is a number (0x41), names joined by '+' (shift+control; also
// command/super, option/alt, menu, caps, num, scroll), or none or '-'.
// Blank lines and lines starting with '#' are skipped.
#pragma once

#include "kernel/Errors.h"

#include <string>

struct key_line {
	bool down = true;
	bool hasLinuxCode = false;
	uint32 linuxCode = 0; // when hasLinuxCode
	int32 key = 0;        // platform key code
	uint32 modifiers = 0;
};

// B_OK and the event; B_BAD_VALUE with a short reason in *error; B_NO_INIT
// for a line that holds no event (blank or comment).
status_t parse_key_line(const std::string& line, key_line* event, std::string* error);

// The line for an event, in the same protocol (names where there are).
std::string format_key_line(const key_line& event);
