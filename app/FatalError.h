// FatalError: the one way out of the program when start-up leaves it
// unusable. Shows an alert titled "Fatal Error" with the text and one
// button, then ends the process with exit status -1; nothing is destroyed
// and the state is not saved. Any thread may call it.
#pragma once

[[noreturn]] void FatalError(const char* text);
