// Message codes the platform itself sends or understands.
#pragma once

#include "kernel/SupportDefs.h"

enum : uint32 {
	B_QUIT_REQUESTED = 0x5F515251,         // '_QRQ'
	B_REFS_RECEIVED = 0x5F524643,          // '_RFC'
	B_ARGV_RECEIVED = 0x5F415247,          // '_ARG'
	B_READY_TO_RUN = 0x5F525452,           // '_RTR'
	B_PULSE = 0x5F50554C,                  // '_PUL'
	B_NO_REPLY = 0x5F4E5250,               // '_NRP': the target ended without replying
	B_REPLY = 0x5F52504C,                  // '_RPL'
	B_MESSAGE_NOT_UNDERSTOOD = 0x5F4E554E, // '_NUN'

	B_GET_PROPERTY = 0x50474554,     // 'PGET'
	B_SET_PROPERTY = 0x50534554,     // 'PSET'
	B_CREATE_PROPERTY = 0x50435254,  // 'PCRT'
	B_DELETE_PROPERTY = 0x5044454C,  // 'PDEL'
	B_COUNT_PROPERTIES = 0x50434E54, // 'PCNT'
	B_EXECUTE_PROPERTY = 0x50455845, // 'PEXE'

	B_KEY_DOWN = 0x5F4B5944,          // '_KYD'
	B_KEY_UP = 0x5F4B5955,            // '_KYU'
	B_UNMAPPED_KEY_DOWN = 0x5F554B44, // '_UKD'
	B_UNMAPPED_KEY_UP = 0x5F554B55,   // '_UKU'
	B_MODIFIERS_CHANGED = 0x5F4D4348, // '_MCH'
};

// Specifier kinds (the "what" of a specifier message).
enum : uint32 {
	B_NO_SPECIFIER = 0,
	B_DIRECT_SPECIFIER = 1,
	B_INDEX_SPECIFIER = 2,
	B_REVERSE_INDEX_SPECIFIER = 3,
	B_RANGE_SPECIFIER = 4,
	B_REVERSE_RANGE_SPECIFIER = 5,
	B_NAME_SPECIFIER = 6,
	B_ID_SPECIFIER = 7,
};

// Launch flags of an application's registration data.
enum : uint32 {
	B_SINGLE_LAUNCH = 0x0,
	B_MULTIPLE_LAUNCH = 0x1,
	B_EXCLUSIVE_LAUNCH = 0x2,
	B_LAUNCH_MASK = 0x3,
	B_BACKGROUND_APP = 0x4,
	B_ARGV_ONLY = 0x8,
};
