// What the display benchmarks need from the program around the windows.
#include "FatalError.h"

#include <cstdio>
#include <cstdlib>

void FatalError(const char* text)
{
	fprintf(stderr, "Fatal Error: %s\n", text);
	exit(-1);
}
