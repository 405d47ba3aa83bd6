// FatalError: shows the text in an alert and ends the process; never
// returns. Declared here for the windows that call it; the program that
// links this module defines it (the player program's is in app/), so the
// displays do not depend on the application.
#pragma once

[[noreturn]] void FatalError(const char* text);
