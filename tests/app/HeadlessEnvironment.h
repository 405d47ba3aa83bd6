// In-process tests run on the headless window backend and a silent audio
// driver, so they neither need nor disturb the X server and sound server
// that the end-to-end tests use.
#pragma once

#include <cstdlib>

namespace quibo::test {

inline const bool kHeadless = [] {
	unsetenv("DISPLAY");
	unsetenv("WAYLAND_DISPLAY");
	setenv("SDL_AUDIODRIVER", "dummy", 1);
	setenv("PULSE_SERVER", "unix:/nonexistent/quibo-unit-test", 1);
	return true;
}();

} // namespace quibo::test
