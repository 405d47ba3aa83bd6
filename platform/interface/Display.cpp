#include "interface/Display.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quibo
{

bool Display::IsHeadless()
{
	const char* forced = getenv("QUIBO_HEADLESS");
	if (forced && forced[0] && strcmp(forced, "0") != 0)
		return true;
	const char* display = getenv("DISPLAY");
	return display == nullptr || display[0] == '\0';
}

Display* Display::Get()
{
	// Made once; lives until the process ends (its thread sleeps in poll).
	static Display* display = [] {
		if (IsHeadless())
			return static_cast<Display*>(nullptr);
		return OpenX11Display(getenv("DISPLAY")).release();
	}();
	return display;
}

void Display::ScreenSize(int32* width, int32* height)
{
	*width = 1024;
	*height = 768;
	if (Display* display = Get())
		display->RootSize(width, height);
}

} // namespace quibo
