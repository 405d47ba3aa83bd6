/*
 * Scans a program's arguments up to "--" and ends the process itself when one of them settles the
 * run, so control returns only if there is nothing to answer or reject. answer_help_and_version
 * has to run before reject_options, which would refuse --help as unknown.
 */
#include "ProgramOptions.h"

#include <cctype>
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
			// Flushing before the exit lets a failed write, such as to a full disk, show as status
			// 1.
			exit(fflush(stdout) == 0 ? 0 : 1);
		}
		if (strcmp(argv[i], "--version") == 0) {
			printf("%s %s\n", name, system_version());
			exit(fflush(stdout) == 0 ? 0 : 1);
		}
	}
}

bool looks_like_option(const char* argument)
{
	// A lone "-" counts as an operand.
	if (argument[0] != '-' || argument[1] == '\0')
		return false;
	return !(isdigit(static_cast<unsigned char>(argument[1])) || argument[1] == '.');
}

void reject_unknown_option(const char* name, const char* option, const char* usage)
{
	fprintf(stderr, "%s: unknown option: %s\n", name, option);
	fputs(usage, stderr);
	exit(2);
}

void reject_options(int argc, char** argv, const char* name, const char* usage)
{
	for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; i++) {
		if (looks_like_option(argv[i]))
			reject_unknown_option(name, argv[i], usage);
	}
}

} // namespace quibo
