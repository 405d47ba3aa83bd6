// Platform internal: what the parts of BMessage share about its values and
// its flat layout (FlattenFormat.md): the header's constants, the writer and
// the reader of little-endian values, and the encoding of the values that
// are not plain numbers (refs, messengers). Header of Message*.cpp only.
#pragma once

#include "app/AppDefs.h"
#include "kernel/SupportDefs.h"
#include "storage/EntryRef.h"

#include <bit>
#include <cstring>
#include <string>
#include <sys/types.h>

class BMessenger;

static_assert(std::endian::native == std::endian::little,
              "values are kept in their little-endian wire form");

namespace quibo::message_wire
{

constexpr char kMagic[4] = {'Q', 'M', 'S', 'G'};
constexpr uint8 kVersion = 1;
constexpr size_t kHeaderSize = 24;
constexpr uint8 kFlagIsReply = 0x01;
constexpr int kMaxDepth = 32;
constexpr size_t kMaxNameLength = 255;
constexpr uint32 kMaxFlattenedSize = 256u << 20;
const char* const kSpecifierField = "specifiers";

// Appends little-endian values to a string.
class Writer
{
public:
	explicit Writer(std::string* out) : fOut(out) {}
	template <typename T>
	void Put(T value)
	{
		fOut->append(reinterpret_cast<const char*>(&value), sizeof(T));
	}
	void PutBytes(const void* data, size_t size)
	{
		fOut->append(static_cast<const char*>(data), size);
	}

private:
	std::string* fOut;
};

// Reads little-endian values, refusing to go past the end.
class Reader
{
public:
	Reader(const char* data, size_t size) : fData(data), fLeft(size) {}
	template <typename T>
	bool Get(T* value)
	{
		if (fLeft < sizeof(T))
			return false;
		memcpy(value, fData, sizeof(T));
		Skip(sizeof(T));
		return true;
	}
	bool GetBytes(size_t size, const char** bytes)
	{
		if (fLeft < size)
			return false;
		*bytes = fData;
		Skip(size);
		return true;
	}
	size_t Left() const { return fLeft; }

private:
	void Skip(size_t size)
	{
		fData += size;
		fLeft -= size;
	}
	const char* fData;
	size_t fLeft;
};

// The size of a value of a fixed-size type, or -1.
ssize_t FixedSizeOf(type_code type);
// A ref and a messenger as the bytes of their field; the decoders refuse
// bytes that are not exactly one value (a null output only checks).
std::string EncodeRef(const entry_ref& ref);
bool DecodeString(Reader& reader, std::string* out);
bool DecodeRef(const std::string& value, entry_ref* ref);
std::string EncodeMessenger(const BMessenger& messenger);
bool DecodeMessenger(const std::string& value, BMessenger* messenger);
// A code as its four characters (when they print) and in hexadecimal; a
// string quoted with its unprintable bytes escaped.
std::string CodeText(uint32 code);
std::string Quoted(const std::string& text);

} // namespace quibo::message_wire
