// Key codes and modifier bits of the platform's key events.
//
// A key event ("key", "modifiers") carries one of these codes: the
// multimedia keys have codes from 0x100000 up (one row per function), every
// other key its Linux key code, which always stays below 0x100000.
#pragma once

#include "kernel/SupportDefs.h"

// Modifier bits of the "modifiers" field.
enum : uint32 {
	B_SHIFT_KEY = 0x00000001,
	B_COMMAND_KEY = 0x00000002,
	B_CONTROL_KEY = 0x00000004,
	B_CAPS_LOCK = 0x00000008,
	B_SCROLL_LOCK = 0x00000010,
	B_NUM_LOCK = 0x00000020,
	B_OPTION_KEY = 0x00000040,
	B_MENU_KEY = 0x00000080,
	B_LEFT_SHIFT_KEY = 0x00000100,
	B_RIGHT_SHIFT_KEY = 0x00000200,
	B_LEFT_COMMAND_KEY = 0x00000400,
	B_RIGHT_COMMAND_KEY = 0x00000800,
	B_LEFT_CONTROL_KEY = 0x00001000,
	B_RIGHT_CONTROL_KEY = 0x00002000,
	B_LEFT_OPTION_KEY = 0x00004000,
	B_RIGHT_OPTION_KEY = 0x00008000,
};

// Codes of the multimedia keys.
enum : int32 {
	B_MEDIA_KEY_BASE = 0x100000,
	B_MEDIA_PLAY_KEY = 0x100201,
	B_MEDIA_STOP_KEY = 0x100202,
	B_MEDIA_EJECT_KEY = 0x100203,
	B_MEDIA_PREVIOUS_KEY = 0x100204,
	B_MEDIA_NEXT_KEY = 0x100205,
	// The dedicated pause key: pauses, never starts playing.
	B_MEDIA_PAUSE_KEY = 0x100206,
	// Fast forward and rewind.
	B_MEDIA_FORWARD_KEY = 0x100207,
	B_MEDIA_REWIND_KEY = 0x100208,
	B_MEDIA_MUTE_KEY = 0x100301,
	B_MEDIA_VOLUME_DOWN_KEY = 0x100302,
	B_MEDIA_VOLUME_UP_KEY = 0x100303,
};
