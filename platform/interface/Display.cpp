/*
 * Settles which display back end the process uses and hands out that single object. The first Get
 * decides: a test factory comes first, then QUIBO_HEADLESS, then Wayland, then X11. CurrentScreen
 * and CurrentScale go through Get and so may open the connection themselves, while IsHeadless
 * reads only the environment.
 */
#include "interface/Display.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quibo
{

namespace
{
std::atomic<Display::Factory> sFactory{nullptr};

bool Set(const char* name)
{
	const char* value = getenv(name);
	return value != nullptr && value[0] != '\0';
}

bool HeadlessForced()
{
	// Empty or exactly "0" does not force headless; other values do, even "00" or "no".
	const char* forced = getenv("QUIBO_HEADLESS");
	return forced && forced[0] && strcmp(forced, "0") != 0;
}

Display* KeptToExit(std::unique_ptr<Display> made)
{
	// Ownership is given up here: the object is shut down at exit but not deleted, so pointers
	// held by other threads stay valid.
	Display* display = made.release();
	if (display)
		atexit([] { Display::Get()->Shutdown(); });
	return display;
}

// The back end the environment names: Wayland with layer-shell first, then
// X11 (XWayland too), else none; the choice is said once.
Display* Choose()
{
	std::string noWayland;
	if (Set("WAYLAND_DISPLAY")) {
		const char* name = getenv("WAYLAND_DISPLAY");
		if (std::unique_ptr<Display> wayland = OpenWaylandDisplay(name, &noWayland)) {
			fprintf(stderr,
			        "display: windows are layer-shell surfaces of the Wayland "
			        "compositor \"%s\"\n",
			        name);
			return KeptToExit(std::move(wayland));
		}
		// Kept as the reason, printed ahead of the X11 or off-screen message below.
		noWayland = std::string("the Wayland compositor \"") + name + "\": " + noWayland;
	}
	if (!Set("DISPLAY")) {
		if (noWayland.empty())
			noWayland = "neither WAYLAND_DISPLAY nor DISPLAY is set";
		fprintf(stderr,
		        "display: %s; the on-screen display needs X11 or XWayland, or a Wayland "
		        "compositor with layer-shell; windows stay off-screen\n",
		        noWayland.c_str());
		return nullptr;
	}
	fprintf(stderr, "display: %s%swindows go through X11 on \"%s\"\n", noWayland.c_str(),
	        noWayland.empty() ? "" : "; ", getenv("DISPLAY"));
	return KeptToExit(OpenX11Display(getenv("DISPLAY")));
}

} // namespace

void Display::SetFactoryForTesting(Factory factory)
{
	sFactory = factory;
}

bool Display::IsHeadless()
{
	return HeadlessForced() || (!Set("WAYLAND_DISPLAY") && !Set("DISPLAY"));
}

Display* Display::Get()
{
	// Made once; lives until the process ends, since windows on any thread
	// may still hold it while the process exits.
	static Display* display = [] {
		// Read only while the static is initialized, so a factory set after the first Get has no
		// effect.
		if (Factory factory = sFactory.load())
			return KeptToExit(factory());
		if (HeadlessForced())
			return static_cast<Display*>(nullptr);
		return Choose();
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
