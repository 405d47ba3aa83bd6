#include "FatalError.h"

#include "interface/Alert.h"

#include <cstdio>
#include <unistd.h>

void FatalError(const char* text)
{
	BAlert* alert = new BAlert("Fatal Error", text, "Doh!", nullptr, nullptr, B_WIDTH_AS_USUAL,
	                           B_STOP_ALERT);
	alert->Go();
	// _exit, not exit: the loopers and windows still run, and static
	// destructors would pull their shared state from under them. Nothing
	// is destroyed and the settings file keeps what the last normal end
	// wrote.
	fflush(nullptr);
	_exit(-1);
}
