// The flat layout of a message (FlattenFormat.md): flattening, and
// unflattening that checks every byte it reads.
#include "app/Message.h"
#include "app/MessageWire.h"
#include "kernel/DataIO.h"

#include <cstring>

using quibo::message_wire::DecodeMessenger;
using quibo::message_wire::DecodeRef;
using quibo::message_wire::FixedSizeOf;
using quibo::message_wire::kFlagIsReply;
using quibo::message_wire::kHeaderSize;
using quibo::message_wire::kMagic;
using quibo::message_wire::kMaxDepth;
using quibo::message_wire::kMaxFlattenedSize;
using quibo::message_wire::kSpecifierField;
using quibo::message_wire::kVersion;
using quibo::message_wire::Reader;
using quibo::message_wire::Writer;

// #pragma mark - flattening

ssize_t BMessage::FlattenedSize() const
{
	// Must add up to exactly what Flatten(std::string*) writes: the sum goes into the header as
	// the total size, and Unflatten refuses bytes left over within it. A field costs type, name
	// length, name and value count, then a length and the bytes for each value. An int32 field
	// named "id" with one value adds 4+2+2+4 and 4+4, so 20 bytes.
	size_t size = kHeaderSize;
	for (const Field& field : fFields) {
		size += 4 + 2 + field.name.size() + 4;
		for (const std::string& value : field.values)
			size += 4 + value.size();
	}
	return size > kMaxFlattenedSize ? ssize_t(B_NO_MEMORY) : ssize_t(size);
}

status_t BMessage::Flatten(std::string* out) const
{
	ssize_t size = FlattenedSize();
	if (size < 0)
		return status_t(size);
	// Cleared only once the size is known to be good, so an oversized message leaves the caller's
	// string as it was.
	out->clear();
	out->reserve(size_t(size));
	Writer writer(out);
	writer.PutBytes(kMagic, sizeof(kMagic));
	writer.Put<uint8>(kVersion);
	writer.Put<uint8>(fIsReply ? kFlagIsReply : 0);
	writer.Put<uint16>(0);
	// The total includes the header itself. Unflatten takes the end of the message from it and not
	// from the buffer's length.
	writer.Put<uint32>(uint32(size));
	writer.Put<uint32>(what);
	writer.Put<int32>(fCurrentSpecifier);
	writer.Put<uint32>(uint32(fFields.size()));
	for (const Field& field : fFields) {
		writer.Put<uint32>(field.type);
		writer.Put<uint16>(uint16(field.name.size()));
		writer.PutBytes(field.name.data(), field.name.size());
		writer.Put<uint32>(uint32(field.values.size()));
		for (const std::string& value : field.values) {
			writer.Put<uint32>(uint32(value.size()));
			writer.PutBytes(value.data(), value.size());
		}
	}
	return B_OK;
}

status_t BMessage::Flatten(char* buffer, ssize_t size) const
{
	// Flattened into a temporary first, so the caller's buffer is not touched unless the whole
	// message fits.
	std::string flat;
	status_t status = Flatten(&flat);
	if (status != B_OK)
		return status;
	if (buffer == nullptr || size < ssize_t(flat.size()))
		return B_BAD_VALUE;
	// NOLINTNEXTLINE(bugprone-not-null-terminated-result): a flattened message is bytes, not text
	memcpy(buffer, flat.data(), flat.size());
	return B_OK;
}

status_t BMessage::Flatten(BDataIO* stream, ssize_t* size) const
{
	if (stream == nullptr)
		return B_BAD_VALUE;
	std::string flat;
	status_t status = Flatten(&flat);
	if (status != B_OK)
		return status;
	ssize_t written = stream->Write(flat.data(), flat.size());
	if (written < 0)
		return status_t(written);
	// A short write is an error and is not continued; the stream may then hold part of a message,
	// and *size stays unset.
	if (size_t(written) != flat.size())
		return B_IO_ERROR;
	if (size)
		*size = written;
	return B_OK;
}

status_t BMessage::Unflatten(const char* data, size_t size)
{
	return Unflatten(data, size, 0);
}

namespace
{
bool ValueIsValid(type_code type, const std::string& value, int depth,
                  status_t (*checkNested)(const std::string&, int))
{
	ssize_t fixedSize = FixedSizeOf(type);
	// ValueText later copies fixed-size values out without looking at their length, so the exact
	// size has to be settled here.
	if (fixedSize >= 0)
		return value.size() == size_t(fixedSize);
	switch (type) {
	case B_STRING_TYPE:
	case B_MIME_STRING_TYPE:
		// The terminator is part of the stored value, so even an empty text takes one byte and a
		// zero-length value is refused. FindString can hand out a C string and ValueText can drop
		// the last byte because of this.
		return !value.empty() && value.back() == '\0';
	case B_REF_TYPE:
		return DecodeRef(value, nullptr);
	case B_MESSENGER_TYPE:
		return DecodeMessenger(value, nullptr);
	case B_MESSAGE_TYPE:
		// A nested message is parsed in full just for the verdict, one level deeper, so a bad
		// value anywhere below refuses the outermost message too.
		return checkNested(value, depth + 1) == B_OK;
	default:
		return true;
	}
}
} // namespace

status_t BMessage::Unflatten(const char* data, size_t size, int depth)
{
	if (data == nullptr)
		return B_BAD_VALUE;
	// The outermost message has depth 0. The limit bounds the recursion through checkNested, and
	// with it the stack a deeply nested buffer can use.
	if (depth > kMaxDepth)
		return B_BAD_DATA;
	Reader reader(data, size);
	const char* magic;
	uint8 version, flags;
	uint16 reserved;
	uint32 totalSize, newWhat, fieldCount;
	int32 currentSpecifier;
	if (!reader.GetBytes(sizeof(kMagic), &magic) || memcmp(magic, kMagic, sizeof(kMagic)) != 0)
		return B_BAD_DATA;
	if (!reader.Get(&version) || version != kVersion)
		return B_BAD_DATA;
	// The reads follow the order in which Flatten writes, and the chain stops at the first
	// failure, so no variable is tested before it is filled. A total above the buffer size means
	// truncation; a smaller one is accepted, and the bytes behind the message are ignored.
	if (!reader.Get(&flags) || (flags & ~kFlagIsReply) != 0 || !reader.Get(&reserved) ||
	    reserved != 0 || !reader.Get(&totalSize) || totalSize < kHeaderSize || totalSize > size ||
	    totalSize > kMaxFlattenedSize || !reader.Get(&newWhat) || !reader.Get(&currentSpecifier) ||
	    !reader.Get(&fieldCount))
		return B_BAD_DATA;
	// Only the message's own bytes count from here on.
	reader = Reader(data + kHeaderSize, totalSize - kHeaderSize);
	// Written as a lambda inside the member function because the overload taking a depth is
	// private and ValueIsValid is a free function. It captures nothing, which lets it convert to
	// the plain function pointer expected there.
	auto checkNested = [](const std::string& value, int nestedDepth) {
		BMessage nested;
		return nested.Unflatten(value.data(), value.size(), nestedDepth);
	};

	std::vector<Field> fields;
	// Every field takes at least 10 bytes, which bounds a hostile count.
	if (fieldCount > reader.Left() / 10)
		return B_BAD_DATA;
	fields.reserve(std::min<uint32>(fieldCount, 64));
	for (uint32 i = 0; i < fieldCount; i++) {
		Field field;
		uint16 nameLength;
		const char* name;
		uint32 valueCount;
		// Each value needs at least its 4-byte length, so 40 remaining bytes allow no more than 10
		// values. Nameless fields, fields without values and the wildcard type are refused.
		if (!reader.Get(&field.type) || !reader.Get(&nameLength) || nameLength == 0 ||
		    !reader.GetBytes(nameLength, &name) || !reader.Get(&valueCount) || valueCount == 0 ||
		    valueCount > reader.Left() / 4 || field.type == B_ANY_TYPE)
			return B_BAD_DATA;
		field.name.assign(name, nameLength);
		if (field.name.find('\0') != std::string::npos)
			return B_BAD_DATA;
		// Fields are looked up by name, so a name may occur once; several values belong in one
		// field.
		for (const Field& previous : fields) {
			if (previous.name == field.name)
				return B_BAD_DATA;
		}
		// Counts are only claims; memory follows the values actually read.
		field.values.reserve(std::min<uint32>(valueCount, 1024));
		for (uint32 j = 0; j < valueCount; j++) {
			uint32 valueSize;
			const char* bytes;
			if (!reader.Get(&valueSize) || !reader.GetBytes(valueSize, &bytes))
				return B_BAD_DATA;
			field.values.emplace_back(bytes, valueSize);
			if (!ValueIsValid(field.type, field.values.back(), depth, checkNested))
				return B_BAD_DATA;
		}
		fields.push_back(std::move(field));
	}
	// Bytes inside the declared total that no field accounts for mean the counts and the total
	// disagree.
	if (reader.Left() != 0)
		return B_BAD_DATA;
	if (currentSpecifier < -1)
		return B_BAD_DATA;
	// The current specifier is an index into the values of the specifier field, with -1 for none.
	// With two specifiers stored, 0 and 1 pass and 2 is refused.
	if (currentSpecifier >= 0) {
		const Field* specifiers = nullptr;
		for (const Field& field : fields) {
			if (field.name == kSpecifierField)
				specifiers = &field;
		}
		if (!specifiers || specifiers->type != B_MESSAGE_TYPE ||
		    size_t(currentSpecifier) >= specifiers->values.size())
			return B_BAD_DATA;
	}

	// Members change only after every check has passed, so a refused buffer leaves the message as
	// it was. The reply target and the delivered flag are not part of the layout and keep their
	// values.
	what = newWhat;
	fFields = std::move(fields);
	fCurrentSpecifier = currentSpecifier;
	fIsReply = (flags & kFlagIsReply) != 0;
	fStringCache.clear();
	return B_OK;
}

status_t BMessage::Unflatten(BDataIO* stream)
{
	if (stream == nullptr)
		return B_BAD_VALUE;
	// Read may return fewer bytes than asked for, so this loops until the count is met. A stream
	// that ends early gives B_BAD_DATA, while a read error is passed on.
	auto readFully = [stream](char* buffer, size_t size) -> status_t {
		while (size > 0) {
			ssize_t got = stream->Read(buffer, size);
			if (got < 0)
				return status_t(got);
			if (got == 0)
				return B_BAD_DATA;
			buffer += got;
			size -= size_t(got);
		}
		return B_OK;
	};
	std::string flat(kHeaderSize, '\0');
	status_t status = readFully(flat.data(), kHeaderSize);
	if (status != B_OK)
		return status;
	uint32 totalSize;
	// The total size sits at offset 8, behind magic, version, flags and the reserved field. It is
	// checked against the limit before the resize, so a false size cannot demand more memory than
	// that.
	memcpy(&totalSize, flat.data() + 8, sizeof(totalSize));
	if (memcmp(flat.data(), kMagic, sizeof(kMagic)) != 0 || totalSize < kHeaderSize ||
	    totalSize > kMaxFlattenedSize)
		return B_BAD_DATA;
	flat.resize(totalSize);
	status = readFully(flat.data() + kHeaderSize, totalSize - kHeaderSize);
	if (status != B_OK)
		return status;
	// Only magic and size were checked so far; the buffer overload does the rest. Exactly one
	// message has been consumed, so the stream stands at the byte after it.
	return Unflatten(flat.data(), flat.size());
}
