// find_directory: where the per-user folders are, after the XDG base
// directory rules. Thread-safe.
#pragma once

#include "kernel/Errors.h"

class BPath;
class BVolume;

enum directory_which {
	B_USER_DIRECTORY = 3000,   // $HOME
	B_USER_SETTINGS_DIRECTORY, // $XDG_CONFIG_HOME, default ~/.config
	B_USER_DATA_DIRECTORY,     // $XDG_DATA_HOME, default ~/.local/share
	B_USER_CACHE_DIRECTORY,    // $XDG_CACHE_HOME, default ~/.cache
};

// Relative values of the XDG variables are ignored, as the XDG rules say.
// With create the folder is made (mode 0700) when missing. volume is
// accepted for the interface's sake; there is one set of user folders.
status_t find_directory(directory_which which, BPath* path, bool create = false,
                        BVolume* volume = nullptr);
