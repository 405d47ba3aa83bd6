// In-process tests run on the headless window backend, the real-time null
// sound sink and the software mixer (kept in each test's runtime folder), so
// they neither need nor disturb the X server and sound server that the
// end-to-end tests use.
#pragma once

#include <cstdlib>

namespace quibo::test
{

[[maybe_unused]] static const bool kHeadless = [] {
	unsetenv("DISPLAY");
	unsetenv("WAYLAND_DISPLAY");
	setenv("QUIBO_HEADLESS", "1", 1);
	unsetenv("DBUS_SESSION_BUS_ADDRESS");
	setenv("QUIBO_AUDIO_SINK", "null", 1);
	setenv("QUIBO_MIXER", "software", 1);
	return true;
}();

} // namespace quibo::test
