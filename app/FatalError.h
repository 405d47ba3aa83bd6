// FatalError: the one way out of the program when start-up leaves it
// unusable. Shows an alert titled "Fatal Error" with the text and one
// button, then ends the process with exit status -1; nothing is destroyed
// and the state is not saved. SIGTERM, SIGHUP and SIGINT end it the same
// way while the alert is up. Any thread may call it.
#pragma once

[[noreturn]] void FatalError(const char* text);

// Whether a fatal alert is up (the program is about to end).
bool FatalErrorShown();
// What a thread that takes the end signals calls first: while a fatal
// alert is up, a signal ends the process as the alert's button would.
void EndIfFatalErrorShown();
