#include "ProgramOptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef QUIBO_VERSION
#define QUIBO_VERSION "unknown"
#endif

namespace quibo
{

const char* system_version()
{
	return QUIBO_VERSION;
}

void answer_help_and_version(int argc, char** argv, const char* name, const char* usage)
{
	for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; i++) {
		if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
			fputs(usage, stdout);
			exit(fflush(stdout) == 0 ? 0 : 1);
		}
		if (strcmp(argv[i], "--version") == 0) {
			printf("%s %s\n", name, system_version());
			exit(fflush(stdout) == 0 ? 0 : 1);
		}
	}
}

} // namespace quibo
