// StdinSource: the input server's event source on a line protocol
// (KeyLine.h), for tests and for piping from other tools.
//
// Each line is one key event. Modifier keys given as keys (down
// KEY_LEFTSHIFT) are tracked and count for the lines that follow, besides
// the modifiers a line names itself. An event that the filters pass on is
// written back to the output as a line of the same protocol, so the server
// can sit in a pipe; a swallowed one is not. A malformed line gets a
// one-line error and is skipped. Runs on the thread that calls Run.
#pragma once

#include "ModifierTracker.h"
#include "kernel/Errors.h"

#include <atomic>
#include <cstdio>
#include <string>

class InputServer;

class StdinSource
{
public:
	StdinSource(InputServer* server, int inputFD = 0, FILE* output = stdout, FILE* errors = stderr);

	// Until end of input or quit; B_OK at end of input.
	status_t Run(const std::atomic<bool>& quit);

private:
	void HandleLine(const std::string& line);

	InputServer* fServer;
	int fInputFD;
	FILE* fOutput;
	FILE* fErrors;
	int32 fLineNumber = 0;
	ModifierTracker fModifiers;
};
