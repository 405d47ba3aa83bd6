/*
 * Chooses the process's display connection on the first call of Get and keeps that choice, even
 * when it is null. A test factory comes first, then the headless check, then X11. The screen and
 * scale queries go through Get, so they too can trigger the choice, and fall back to defaults
 * without a connection.
 */
#include "interface/Display.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quibo
{

namespace
{
std::atomic<Display::Factory> sFactory{nullptr};
} // namespace

void Display::SetFactoryForTesting(Factory factory)
{
	sFactory = factory;
}

bool Display::IsHeadless()
{
	const char* forced = getenv("QUIBO_HEADLESS");
	// Unset, empty or exactly "0" leaves the decision to DISPLAY; any other value forces headless.
	if (forced && forced[0] && strcmp(forced, "0") != 0)
		return true;
	const char* display = getenv("DISPLAY");
	return display == nullptr || display[0] == '\0';
}

Display* Display::Get()
{
	// Made once; lives until the process ends, since windows on any thread
	// may still hold it while the process exits.
	static Display* display = [] {
		if (Factory factory = sFactory.load()) {
			Display* made = factory().release();
			// Registered only for a real connection, because the handler dereferences what Get
			// returns.
			if (made)
				atexit([] { Get()->Shutdown(); });
			return made;
		}
		if (IsHeadless()) {
			const char* forced = getenv("QUIBO_HEADLESS");
			// Stays silent when headless was requested through QUIBO_HEADLESS.
			if (!(forced && forced[0] && strcmp(forced, "0") != 0))
				fprintf(stderr, "display: DISPLAY is not set; the on-screen display needs X11 "
				                "or XWayland, windows stay off-screen\n");
			return static_cast<Display*>(nullptr);
		}
		Display* made = OpenX11Display(getenv("DISPLAY")).release();
		if (made)
			atexit([] { Get()->Shutdown(); });
		return made;
	}();
	return display;
}

ScreenArea Display::CurrentScreen()
{
	if (Display* display = Get())
		return display->UsableArea();
	return ScreenArea();
}

float Display::CurrentScale()
{
	if (Display* display = Get())
		return display->Scale();
	return 1;
}

} // namespace quibo
