// X11Source: the input server's event source on an X11 display.
//
// Grabs the multimedia keys on the root window with every modifier
// combination, so they reach the filters first whatever else is held. A
// key that another program already holds (desktops that keep the media
// keys for themselves) is reported in one line and left to it. An event
// that the filters pass on is handed back to the applications: the grab is
// lifted for that one event, which is replayed through XTest with the same
// modifiers held. Runs on the thread that calls Run.
#pragma once

#include "kernel/Errors.h"

#include <atomic>

class InputServer;

class X11Source
{
public:
	explicit X11Source(InputServer* server);
	~X11Source() = default;

	// Until quit is set; an error when the display cannot be opened.
	status_t Run(const std::atomic<bool>& quit);

private:
	struct Private;
	InputServer* fServer;
};
