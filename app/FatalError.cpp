#include "FatalError.h"

#include "interface/Alert.h"

#include <cstdlib>

void FatalError(const char* text)
{
	BAlert* alert = new BAlert("Fatal Error", text, "Doh!", nullptr, nullptr, B_WIDTH_AS_USUAL,
		B_STOP_ALERT);
	alert->Go();
	// exit, not return: the objects of a half-built program are left alone,
	// and the settings file keeps what the last normal end wrote.
	exit(-1);
}
