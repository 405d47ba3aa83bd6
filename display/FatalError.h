// FatalError: the one way out of the program when start-up leaves it
// unusable. Shows an alert titled "Fatal Error" with the text and one
// button, then ends the process with exit status -1; nothing is destroyed
// and the state is not saved. SIGTERM, SIGHUP and SIGINT end it the same
// way while the alert is up. Any thread may call it.
//
// It lives with the windows, which call it when they cannot be set up, and
// the application (which links this module) uses it too. A test of the
// windows alone may define its own FatalError; the linker then leaves this
// one out.
#pragma once

#include <csignal>

[[noreturn]] void FatalError(const char* text);

// Whether a fatal alert is up (the program is about to end).
bool FatalErrorShown();
// What a thread that takes the end signals calls first: while a fatal
// alert is up, a signal ends the process as the alert's button would.
void EndIfFatalErrorShown();

// Blocks the end signals (SIGTERM, SIGHUP, SIGINT) in the calling thread,
// and so in every thread it starts afterwards; returns their set, for
// sigwait.
sigset_t BlockEndSignals();
