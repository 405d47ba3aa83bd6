// Limits, open modes and attribute descriptions shared by the storage kit.
#pragma once

#include "kernel/SupportDefs.h"

enum {
	B_FILE_NAME_LENGTH = 256,
	B_PATH_NAME_LENGTH = 1024,
	B_ATTR_NAME_LENGTH = 256 - 5, // what Linux leaves after the "user." prefix
};

// BFile open modes. The access mode is the low two bits, as with open(2).
enum : uint32 {
	B_READ_ONLY = 0x0000,
	B_WRITE_ONLY = 0x0001,
	B_READ_WRITE = 0x0002,
	B_ACCESS_MODE_MASK = 0x0003,
	B_FAIL_IF_EXISTS = 0x0100,
	B_CREATE_FILE = 0x0200,
	B_ERASE_FILE = 0x0400,
	B_OPEN_AT_END = 0x0800,
};

struct attr_info {
	type_code type = 0;
	off_t size = 0;
};
