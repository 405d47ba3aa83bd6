// Basic integer types, status codes and type codes shared by every kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;

using status_t = int32;
using bigtime_t = int64;
using type_code = uint32;
using thread_id = int32;
using team_id = int32;
using port_id = int32;

constexpr bigtime_t B_INFINITE_TIMEOUT = INT64_MAX;

// Four-character codes written as 'abcd' are multi-character literals; this
// spells the same value without the compiler warning.
constexpr uint32 FourCC(const char (&c)[5])
{
	return (uint32(uint8(c[0])) << 24) | (uint32(uint8(c[1])) << 16) | (uint32(uint8(c[2])) << 8) |
	       uint32(uint8(c[3]));
}

// Type codes of message fields and attributes.
enum : type_code {
	B_ANY_TYPE = 0x414E5954,        // 'ANYT'
	B_BOOL_TYPE = 0x424F4F4C,       // 'BOOL'
	B_INT8_TYPE = 0x42595445,       // 'BYTE'
	B_INT16_TYPE = 0x53485254,      // 'SHRT'
	B_INT32_TYPE = 0x4C4F4E47,      // 'LONG'
	B_INT64_TYPE = 0x4C4C4E47,      // 'LLNG'
	B_UINT32_TYPE = 0x554C4E47,     // 'ULNG'
	B_FLOAT_TYPE = 0x464C4F54,      // 'FLOT'
	B_DOUBLE_TYPE = 0x44424C45,     // 'DBLE'
	B_STRING_TYPE = 0x43535452,     // 'CSTR'
	B_REF_TYPE = 0x52524546,        // 'RREF'
	B_MESSENGER_TYPE = 0x4D534E47,  // 'MSNG'
	B_MESSAGE_TYPE = 0x4D534747,    // 'MSGG'
	B_RAW_TYPE = 0x52415754,        // 'RAWT'
	B_MIME_STRING_TYPE = 0x4D494D53 // 'MIMS'
};
