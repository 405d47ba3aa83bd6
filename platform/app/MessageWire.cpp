// The encoding of the values of a message that are not plain numbers, and
// the printable forms of codes and strings.
#include "app/MessageWire.h"

#include "app/Messenger.h"

#include <cinttypes>
#include <cstdio>

namespace quibo::message_wire
{

// A result of -1 marks a type whose values vary in length or are not known here, so it must be
// checked before it is used as a size.
ssize_t FixedSizeOf(type_code type)
{
	switch (type) {
	case B_BOOL_TYPE:
	case B_INT8_TYPE:
		return 1;
	case B_INT16_TYPE:
		return 2;
	case B_INT32_TYPE:
	case B_UINT32_TYPE:
	case B_FLOAT_TYPE:
		return 4;
	case B_INT64_TYPE:
	case B_DOUBLE_TYPE:
		return 8;
	default:
		return -1;
	}
}

// Two 64-bit numbers come first, then two strings, each as a 32-bit length and its bytes without a
// terminator. A 3-byte name with a 4-byte directory path takes 8 + 8 + 4 + 3 + 4 + 4 = 31 bytes.
// DecodeRef reads in the same order, so both must change together.
std::string EncodeRef(const entry_ref& ref)
{
	std::string out;
	Writer writer(&out);
	writer.Put<int64>(ref.device);
	writer.Put<int64>(ref.directory);
	writer.Put<uint32>(uint32(ref.name.size()));
	writer.PutBytes(ref.name.data(), ref.name.size());
	writer.Put<uint32>(uint32(ref.directoryPath.size()));
	writer.PutBytes(ref.directoryPath.data(), ref.directoryPath.size());
	return out;
}

bool DecodeString(Reader& reader, std::string* out)
{
	// The length comes from the data itself; GetBytes compares it with what is left, so an
	// oversized one fails before any byte is read.
	uint32 length;
	const char* bytes;
	if (!reader.Get(&length) || !reader.GetBytes(length, &bytes))
		return false;
	if (out)
		out->assign(bytes, length);
	return true;
}

bool DecodeRef(const std::string& value, entry_ref* ref)
{
	Reader reader(value.data(), value.size());
	if (ref == nullptr) {
		// Checking only: no strings are made.
		int64 number;
		return reader.Get(&number) && reader.Get(&number) && DecodeString(reader, nullptr) &&
		       DecodeString(reader, nullptr) && reader.Left() == 0;
	}
	// Decoding goes into a local value, so *ref is untouched when a later part is short or bytes
	// are left over.
	entry_ref decoded;
	if (!reader.Get(&decoded.device) || !reader.Get(&decoded.directory) ||
	    !DecodeString(reader, &decoded.name) || !DecodeString(reader, &decoded.directoryPath) ||
	    reader.Left() != 0)
		return false;
	if (ref)
		*ref = std::move(decoded);
	return true;
}

std::string EncodeMessenger(const BMessenger& messenger)
{
	std::string out;
	Writer writer(&out);
	std::string signature = messenger.Signature();
	writer.Put<uint8>(messenger._Kind());
	writer.Put<int32>(messenger.Team());
	writer.Put<int32>(messenger._LooperId());
	writer.Put<int32>(messenger._HandlerToken());
	writer.Put<uint32>(uint32(signature.size()));
	writer.PutBytes(signature.data(), signature.size());
	return out;
}

bool DecodeMessenger(const std::string& value, BMessenger* messenger)
{
	Reader reader(value.data(), value.size());
	uint8 kind;
	int32 team, looper, token;
	std::string signature;
	// The kind is checked before it is cast to the enum. A signature with a NUL inside is refused
	// because it is passed on as a C string below, which would cut it short at that byte.
	if (!reader.Get(&kind) || !reader.Get(&team) || !reader.Get(&looper) || !reader.Get(&token) ||
	    !DecodeString(reader, &signature) || reader.Left() != 0 || kind > BMessenger::kRemote ||
	    signature.find('\0') != std::string::npos)
		return false;
	if (messenger)
		*messenger =
		        BMessenger::_Make(BMessenger::Kind(kind), team, looper, token, signature.c_str());
	return true;
}

std::string CodeText(uint32 code)
{
	char text[32];
	bool printable = true;
	// One byte outside 0x20 to 0x7e is enough to drop the character form: 0x41424344 gives 'ABCD'
	// (0x41424344), while 0x41424300 gives only 0x41424300.
	for (int shift = 24; shift >= 0; shift -= 8) {
		unsigned char c = (code >> shift) & 0xff;
		if (c < 0x20 || c > 0x7e)
			printable = false;
	}
	if (printable)
		snprintf(text, sizeof(text), "'%c%c%c%c' (0x%08" PRIx32 ")", char(code >> 24),
		         char(code >> 16), char(code >> 8), char(code), code);
	else
		snprintf(text, sizeof(text), "0x%08" PRIx32, code);
	return text;
}

std::string Quoted(const std::string& text)
{
	std::string out = "\"";
	// Taken as unsigned, bytes from 0x80 up are not mistaken for control characters, so UTF-8 text
	// passes through unchanged.
	for (unsigned char c : text) {
		if (c == '"' || c == '\\') {
			out += '\\';
			out += char(c);
		} else if (c < 0x20 || c == 0x7f) {
			// The escape is four characters and a terminator; a newline becomes \x0a.
			char escape[8];
			snprintf(escape, sizeof(escape), "\\x%02x", c);
			out += escape;
		} else {
			out += char(c);
		}
	}
	return out + "\"";
}

} // namespace quibo::message_wire
