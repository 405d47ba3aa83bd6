// Linux key codes and the platform's key codes.
//
// The multimedia keys map onto the rows of B_MEDIA_*_KEY; every other Linux
// key keeps its own code (all below 0x100000). The names are the kernel's
// (KEY_NEXTSONG, ...), for the line protocol and messages. Thread-safe.
#pragma once

#include "kernel/Errors.h"

#include <string>

// The platform key code for a Linux key code.
int32 key_code_for_linux(uint32 linuxCode);

// KEY_NEXTSONG -> 163; B_NAME_NOT_FOUND for names the table lacks.
status_t linux_key_for_name(const std::string& name, uint32* linuxCode);
// The kernel's name of a key, or nullptr when the table lacks it.
const char* linux_key_name(uint32 linuxCode);

// Shift, Control, Alt, Meta, the menu key and the lock keys: keys that give
// no character and that the modifier tracking follows.
bool is_modifier_key(uint32 linuxCode);
