/*
 * Turns one text line into a key_line and back. parse_key_line splits the line into words and
 * hands them to parse_key and parse_modifiers, which both try parse_number first and look for
 * names only when the word is not a number. A failure puts its reason in the error string.
 * format_key_line chooses between name, decimal and hex for the key and writes the modifiers in
 * hex.
 */
#include "KeyLine.h"

#include "InputDefs.h"
#include "KeyCodes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/input.h>
#include <sstream>

namespace
{

struct ModifierName {
	const char* name;
	uint32 bits;
};

constexpr ModifierName kModifierNames[] = {
        {"shift", B_SHIFT_KEY},     {"command", B_COMMAND_KEY},    {"super", B_COMMAND_KEY},
        {"control", B_CONTROL_KEY}, {"ctrl", B_CONTROL_KEY},       {"option", B_OPTION_KEY},
        {"alt", B_OPTION_KEY},      {"menu", B_MENU_KEY},          {"caps", B_CAPS_LOCK},
        {"capslock", B_CAPS_LOCK},  {"num", B_NUM_LOCK},           {"numlock", B_NUM_LOCK},
        {"scroll", B_SCROLL_LOCK},  {"scrolllock", B_SCROLL_LOCK},
};

// A whole-token integer (decimal, 0x hex, optional sign) that fits an int64.
bool parse_number(const std::string& token, int64* value)
{
	if (token.empty())
		return false;
	// strtoll sets errno only on failure, so a stale value would reject a good number. Base 0 also
	// reads a leading 0 as octal: 010 gives 8.
	errno = 0;
	char* end = nullptr;
	const long long parsed = strtoll(token.c_str(), &end, 0);
	if (errno != 0 || end == token.c_str() || *end != '\0')
		return false;
	*value = parsed;
	return true;
}

status_t parse_key(const std::string& token, key_line* event, std::string* error)
{
	int64 number;
	if (parse_number(token, &number)) {
		if (number < INT32_MIN || number > INT32_MAX) {
			*error = "key code out of range: " + token;
			return B_BAD_VALUE;
		}
		// For numbers only this branch sets hasLinuxCode; -1 or 0x100205 leaves it false, and
		// format_key_line then prints the platform code itself.
		if (number >= 0 && number <= KEY_MAX) {
			event->hasLinuxCode = true;
			event->linuxCode = uint32(number);
			event->key = key_code_for_linux(event->linuxCode);
		} else {
			event->key = int32(number);
		}
		return B_OK;
	}
	uint32 code;
	if (linux_key_for_name(token, &code) != B_OK) {
		*error = "unknown key: " + token;
		return B_BAD_VALUE;
	}
	event->hasLinuxCode = true;
	event->linuxCode = code;
	event->key = key_code_for_linux(code);
	return B_OK;
}

status_t parse_modifiers(const std::string& token, uint32* modifiers, std::string* error)
{
	*modifiers = 0;
	if (token == "none" || token == "-")
		return B_OK;
	int64 number;
	if (parse_number(token, &number)) {
		if (number < 0 || number > UINT32_MAX) {
			*error = "modifiers out of range: " + token;
			return B_BAD_VALUE;
		}
		*modifiers = uint32(number);
		return B_OK;
	}
	std::stringstream names(token);
	std::string name;
	// shift+control sets both bits; the empty name inside shift++control matches no entry and
	// fails below.
	while (std::getline(names, name, '+')) {
		bool known = false;
		for (const ModifierName& entry : kModifierNames) {
			if (strcasecmp(name.c_str(), entry.name) == 0) {
				*modifiers |= entry.bits;
				known = true;
			}
		}
		if (!known) {
			*error = "unknown modifier: " + (name.empty() ? token : name);
			return B_BAD_VALUE;
		}
	}
	// getline yields no empty last name after a trailing '+', so shift+ would leave the loop as
	// plain shift; it is refused here.
	if (!token.empty() && token.back() == '+') {
		*error = "unknown modifier: " + token;
		return B_BAD_VALUE;
	}
	return B_OK;
}

} // namespace

status_t parse_key_line(const std::string& line, key_line* event, std::string* error)
{
	std::istringstream words(line);
	std::string action, key, modifiers, extra;
	words >> action;
	if (action.empty() || action[0] == '#')
		return B_NO_INIT;
	words >> key >> modifiers >> extra;

	// Filled locally and copied to *event only at the end, so a line that fails halfway changes
	// nothing for the caller.
	key_line parsed;
	if (action == "down")
		parsed.down = true;
	else if (action == "up")
		parsed.down = false;
	else {
		*error = "expected down or up: " + action;
		return B_BAD_VALUE;
	}
	if (key.empty()) {
		*error = "missing key";
		return B_BAD_VALUE;
	}
	if (!extra.empty()) {
		*error = "unexpected text after the modifiers: " + extra;
		return B_BAD_VALUE;
	}
	if (parse_key(key, &parsed, error) != B_OK)
		return B_BAD_VALUE;
	if (!modifiers.empty() && parse_modifiers(modifiers, &parsed.modifiers, error) != B_OK)
		return B_BAD_VALUE;
	*event = parsed;
	return B_OK;
}

std::string format_key_line(const key_line& event)
{
	std::string line = event.down ? "down " : "up ";
	const char* name = event.hasLinuxCode ? linux_key_name(event.linuxCode) : nullptr;
	char number[32];
	if (name != nullptr)
		line += name;
	else {
		// Negative keys are printed in decimal because -1 in hex would be 0xffffffff, which
		// parse_key refuses as above INT32_MAX.
		if (event.hasLinuxCode)
			snprintf(number, sizeof(number), "%u", event.linuxCode);
		else if (event.key < 0)
			snprintf(number, sizeof(number), "%d", event.key);
		else
			snprintf(number, sizeof(number), "0x%x", uint32(event.key));
		line += number;
	}
	snprintf(number, sizeof(number), " 0x%x", event.modifiers);
	return line + number;
}
