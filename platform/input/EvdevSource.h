// EvdevSource: the input server's event source on the kernel's input
// devices.
//
// Grabs every keyboard under /dev/input exclusively (EVIOCGRAB), so that
// its keys reach nobody but the filters, and re-emits what they pass on
// through a virtual keyboard made with /dev/uinput; the desktop reads that
// one instead. Keyboards plugged in later are picked up. Needs read access
// to the devices and write access to /dev/uinput (the input group or a
// udev rule with uaccess). Runs on the thread that calls Run.
#pragma once

#include "kernel/Errors.h"

#include <atomic>
#include <string>

class InputServer;

class EvdevSource
{
public:
	EvdevSource(InputServer* server, std::string deviceFolder = "/dev/input",
	            std::string uinputPath = "/dev/uinput");
	~EvdevSource();

	// Until quit is set or no device is left; B_OK on a normal end, else an
	// error after a one-line report on standard error.
	status_t Run(const std::atomic<bool>& quit);

private:
	struct Private;
	InputServer* fServer;
	std::string fDeviceFolder;
	std::string fUinputPath;
};
