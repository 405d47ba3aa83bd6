// BMessage's fields: construction and copying, and adding, finding,
// replacing and removing values. The other concerns are beside it:
// MessageSpecifiers.cpp, MessageReply.cpp, MessageFlatten.cpp (the layout
// of FlattenFormat.md) and MessagePrint.cpp.
#include "app/Message.h"

#include "app/MessageWire.h"
#include "app/Messenger.h"
#include "app/ReplyTarget.h"

#include <algorithm>
#include <cstring>

using quibo::message_wire::DecodeMessenger;
using quibo::message_wire::DecodeRef;
using quibo::message_wire::EncodeMessenger;
using quibo::message_wire::EncodeRef;
using quibo::message_wire::FixedSizeOf;
using quibo::message_wire::kMaxNameLength;
using quibo::message_wire::kSpecifierField;

// #pragma mark - construction

BMessage::BMessage() = default;

BMessage::BMessage(uint32 what) : what(what) {}

// The copy shares the reply target but not fReplyOwner, so destroying a copy does not abandon a
// reply that the original still owes.
BMessage::BMessage(const BMessage& other)
    : what(other.what), fFields(other.fFields), fCurrentSpecifier(other.fCurrentSpecifier),
      fTargetToken(other.fTargetToken), fIsReply(other.fIsReply),
      fWasDelivered(other.fWasDelivered), fReplyTarget(other.fReplyTarget)
{
}

BMessage& BMessage::operator=(const BMessage& other)
{
	// Needed for more than speed: assigning a message to itself would otherwise abandon its own
	// reply.
	if (this == &other)
		return *this;
	// The old target is about to be overwritten, and this owner is the one that has to tell it
	// that no reply will come.
	if (fReplyOwner && fReplyTarget)
		fReplyTarget->Abandon();
	what = other.what;
	fFields = other.fFields;
	fCurrentSpecifier = other.fCurrentSpecifier;
	fTargetToken = other.fTargetToken;
	fIsReply = other.fIsReply;
	fWasDelivered = other.fWasDelivered;
	fReplyTarget = other.fReplyTarget;
	// As with the copy constructor, the duty to reply stays with the source.
	fReplyOwner = false;
	fStringCache.clear();
	return *this;
}

BMessage::~BMessage()
{
	// A message deleted without an answer releases its waiting sender here, which is also how the
	// messages left in a looper's queue are settled.
	if (fReplyOwner && fReplyTarget)
		fReplyTarget->Abandon();
}

// #pragma mark - adding

status_t BMessage::AddData(const char* name, type_code type, const void* data, ssize_t size,
                           bool /*isFixedSize*/, int32 /*count*/)
{
	// A name of exactly kMaxNameLength bytes still passes. B_ANY_TYPE is refused because the find
	// methods use it as a wildcard, so it cannot be the type of a stored field.
	if (name == nullptr || *name == '\0' || strlen(name) > kMaxNameLength || size < 0 ||
	    (data == nullptr && size > 0) || type == B_ANY_TYPE)
		return B_BAD_VALUE;
	// A negative result marks a type of variable size. For the others the size must match exactly,
	// which is what lets FindFixed copy the bytes straight out.
	ssize_t fixedSize = FixedSizeOf(type);
	if (fixedSize >= 0 && size != fixedSize)
		return B_BAD_VALUE;
	// A name has one field with one type, and further values are appended to it. Adding "x" twice
	// as int32 gives indexes 0 and 1, while adding "x" as a string after that fails with
	// B_BAD_TYPE.
	Field* field = FindField(name);
	if (field && field->type != type)
		return B_BAD_TYPE;
	if (!field) {
		fFields.push_back(Field{name, type, {}});
		field = &fFields.back();
	}
	// Copies the bytes, so the caller may free its buffer. A field is created only when a value
	// follows at once, and the replace methods rely on that when they write to value 0.
	field->values.emplace_back(static_cast<const char*>(data), size_t(size));
	return B_OK;
}

status_t BMessage::AddBool(const char* name, bool value)
{
	// Stored as a single byte whatever the size of bool is; FindBool reads it back the same way.
	uint8 byte = value ? 1 : 0;
	return AddData(name, B_BOOL_TYPE, &byte, 1);
}

status_t BMessage::AddInt8(const char* name, int8 value)
{
	return AddData(name, B_INT8_TYPE, &value, sizeof(value));
}

status_t BMessage::AddInt16(const char* name, int16 value)
{
	return AddData(name, B_INT16_TYPE, &value, sizeof(value));
}

status_t BMessage::AddInt32(const char* name, int32 value)
{
	return AddData(name, B_INT32_TYPE, &value, sizeof(value));
}

status_t BMessage::AddInt64(const char* name, int64 value)
{
	return AddData(name, B_INT64_TYPE, &value, sizeof(value));
}

status_t BMessage::AddFloat(const char* name, float value)
{
	return AddData(name, B_FLOAT_TYPE, &value, sizeof(value));
}

status_t BMessage::AddDouble(const char* name, double value)
{
	return AddData(name, B_DOUBLE_TYPE, &value, sizeof(value));
}

status_t BMessage::AddString(const char* name, const char* value)
{
	if (value == nullptr)
		return B_BAD_VALUE;
	// The closing NUL is stored as part of the value: "abc" takes 4 bytes and an empty string
	// takes 1. FindString checks for it.
	return AddData(name, B_STRING_TYPE, value, ssize_t(strlen(value) + 1));
}

status_t BMessage::AddString(const char* name, const std::string& value)
{
	// Readers treat the value as a C string and would silently lose whatever follows an embedded
	// NUL, so such text is refused.
	if (value.find('\0') != std::string::npos)
		return B_BAD_VALUE;
	return AddData(name, B_STRING_TYPE, value.c_str(), ssize_t(value.size() + 1));
}

status_t BMessage::AddRef(const char* name, const entry_ref* ref)
{
	if (ref == nullptr)
		return B_BAD_VALUE;
	std::string value = EncodeRef(*ref);
	return AddData(name, B_REF_TYPE, value.data(), ssize_t(value.size()));
}

status_t BMessage::AddMessenger(const char* name, const BMessenger& messenger)
{
	std::string value = EncodeMessenger(messenger);
	return AddData(name, B_MESSENGER_TYPE, value.data(), ssize_t(value.size()));
}

status_t BMessage::AddMessage(const char* name, const BMessage* message)
{
	if (message == nullptr)
		return B_BAD_VALUE;
	// The nested message is stored in flattened form, a snapshot that later changes to the
	// original do not reach. FindMessage unflattens it again.
	std::string value;
	status_t status = message->Flatten(&value);
	if (status != B_OK)
		return status;
	return AddData(name, B_MESSAGE_TYPE, value.data(), ssize_t(value.size()));
}

// #pragma mark - finding

BMessage::Field* BMessage::FindField(const char* name)
{
	if (name == nullptr)
		return nullptr;
	// A linear search by exact, case-sensitive name. The pointer refers into fFields, so it must
	// not be kept across adding or removing fields.
	for (Field& field : fFields) {
		if (field.name == name)
			return &field;
	}
	return nullptr;
}

const BMessage::Field* BMessage::FindField(const char* name) const
{
	// Casting const away is sound because the other overload only searches, and the result is
	// const again.
	return const_cast<BMessage*>(this)->FindField(name);
}

// The common lookup behind the typed finds. It tests name, then type, then index, so the error
// names the first thing that did not fit, and it leaves the output alone on failure.
status_t BMessage::FindValue(const char* name, type_code type, int32 index,
                             const std::string** value) const
{
	const Field* field = FindField(name);
	if (field == nullptr)
		return B_NAME_NOT_FOUND;
	if (type != B_ANY_TYPE && field->type != type)
		return B_BAD_TYPE;
	if (index < 0 || size_t(index) >= field->values.size())
		return B_BAD_INDEX;
	*value = &field->values[index];
	return B_OK;
}

status_t BMessage::FindData(const char* name, type_code type, int32 index, const void** data,
                            ssize_t* size) const
{
	const std::string* value;
	status_t status = FindValue(name, type, index, &value);
	if (status != B_OK)
		return status;
	// Either output may be null, so a caller can ask for the size alone or just whether the value
	// exists. The data pointer refers to the message's own storage and lasts only until that value
	// is changed or removed.
	if (data)
		*data = value->data();
	if (size)
		*size = ssize_t(value->size());
	return B_OK;
}

status_t BMessage::FindData(const char* name, type_code type, const void** data,
                            ssize_t* size) const
{
	return FindData(name, type, 0, data, size);
}

namespace
{
template <typename T>
status_t FindFixed(const BMessage* message, const char* name, type_code type, int32 index, T* out)
{
	const void* data;
	ssize_t size;
	status_t status = message->FindData(name, type, index, &data, &size);
	if (status != B_OK)
		return status;
	// Protects the copy below from reading too much or too little: an int32, for example, must be
	// exactly 4 bytes long.
	if (size != ssize_t(sizeof(T)))
		return B_BAD_DATA;
	// Copied bytewise because the stored characters carry no alignment promise for T. A null
	// output turns the call into a check that the value exists.
	if (out)
		memcpy(out, data, sizeof(T));
	return B_OK;
}
} // namespace

status_t BMessage::FindBool(const char* name, bool* value) const
{
	return FindBool(name, 0, value);
}

status_t BMessage::FindBool(const char* name, int32 index, bool* value) const
{
	uint8 byte;
	status_t status = FindFixed(this, name, B_BOOL_TYPE, index, &byte);
	// Any byte other than 0 counts as true. The caller's variable is written only on success, so a
	// default set beforehand survives a missing field.
	if (status == B_OK && value)
		*value = byte != 0;
	return status;
}

// NOLINTBEGIN(bugprone-macro-parentheses): Type names a type
#define QUIBO_FIND_FIXED(Method, Type, code)                                                       \
	status_t BMessage::Method(const char* name, Type* value) const                                 \
	{                                                                                              \
		return FindFixed(this, name, code, 0, value);                                              \
	}                                                                                              \
	status_t BMessage::Method(const char* name, int32 index, Type* value) const                    \
	{                                                                                              \
		return FindFixed(this, name, code, index, value);                                          \
	}
// NOLINTEND(bugprone-macro-parentheses)

QUIBO_FIND_FIXED(FindInt8, int8, B_INT8_TYPE)
QUIBO_FIND_FIXED(FindInt16, int16, B_INT16_TYPE)
QUIBO_FIND_FIXED(FindInt32, int32, B_INT32_TYPE)
QUIBO_FIND_FIXED(FindInt64, int64, B_INT64_TYPE)
QUIBO_FIND_FIXED(FindFloat, float, B_FLOAT_TYPE)
QUIBO_FIND_FIXED(FindDouble, double, B_DOUBLE_TYPE)
#undef QUIBO_FIND_FIXED

status_t BMessage::FindString(const char* name, const char** value) const
{
	return FindString(name, 0, value);
}

status_t BMessage::FindString(const char* name, int32 index, const char** value) const
{
	const std::string* stored;
	status_t status = FindValue(name, B_STRING_TYPE, index, &stored);
	if (status != B_OK)
		return status;
	// AddData takes string bytes as they are, without asking for a NUL. Without this check a
	// caller could read past the end of such a value.
	if (stored->empty() || stored->back() != '\0')
		return B_BAD_DATA;
	// The text still belongs to the message; use the std::string overload for a copy that must
	// outlive it.
	if (value)
		*value = stored->c_str();
	return B_OK;
}

status_t BMessage::FindString(const char* name, std::string* value) const
{
	return FindString(name, 0, value);
}

status_t BMessage::FindString(const char* name, int32 index, std::string* value) const
{
	const char* text;
	status_t status = FindString(name, index, &text);
	// The assignment copies up to the first NUL, so the terminator kept in storage does not end up
	// in the result.
	if (status == B_OK && value)
		*value = text;
	return status;
}

status_t BMessage::FindRef(const char* name, entry_ref* ref) const
{
	return FindRef(name, 0, ref);
}

status_t BMessage::FindRef(const char* name, int32 index, entry_ref* ref) const
{
	const std::string* stored;
	status_t status = FindValue(name, B_REF_TYPE, index, &stored);
	if (status != B_OK)
		return status;
	// The lookup may succeed and the bytes still not decode, which is reported as B_BAD_DATA
	// rather than as a missing field.
	return DecodeRef(*stored, ref) ? B_OK : B_BAD_DATA;
}

status_t BMessage::FindMessenger(const char* name, BMessenger* messenger) const
{
	return FindMessenger(name, 0, messenger);
}

status_t BMessage::FindMessenger(const char* name, int32 index, BMessenger* messenger) const
{
	const std::string* stored;
	status_t status = FindValue(name, B_MESSENGER_TYPE, index, &stored);
	if (status != B_OK)
		return status;
	return DecodeMessenger(*stored, messenger) ? B_OK : B_BAD_DATA;
}

status_t BMessage::FindMessage(const char* name, BMessage* message) const
{
	return FindMessage(name, 0, message);
}

status_t BMessage::FindMessage(const char* name, int32 index, BMessage* message) const
{
	const std::string* stored;
	status_t status = FindValue(name, B_MESSAGE_TYPE, index, &stored);
	if (status != B_OK)
		return status;
	// With no message to fill, finding the value is success enough, and its bytes are not checked.
	if (message == nullptr)
		return B_OK;
	return message->Unflatten(stored->data(), stored->size());
}

// #pragma mark - replacing and removing

namespace
{
// Takes the result of FindField directly, so a missing field arrives here as null. Nothing is
// created: replacing works only on a field that exists with the same type.
template <typename T>
status_t ReplaceFixed(BMessage::Field* field, type_code type, const T& value)
{
	if (field == nullptr)
		return B_NAME_NOT_FOUND;
	if (field->type != type)
		return B_BAD_TYPE;
	// Only the first value changes. A field holding 5 and 6 that is replaced with 9 then holds 9
	// and 6.
	field->values[0].assign(reinterpret_cast<const char*>(&value), sizeof(T));
	return B_OK;
}
} // namespace

status_t BMessage::ReplaceBool(const char* name, bool value)
{
	// Passed as uint8 so that T is one byte wide, the form AddBool stores.
	return ReplaceFixed(FindField(name), B_BOOL_TYPE, uint8(value ? 1 : 0));
}

status_t BMessage::ReplaceInt32(const char* name, int32 value)
{
	return ReplaceFixed(FindField(name), B_INT32_TYPE, value);
}

status_t BMessage::ReplaceInt64(const char* name, int64 value)
{
	return ReplaceFixed(FindField(name), B_INT64_TYPE, value);
}

status_t BMessage::ReplaceString(const char* name, const char* value)
{
	Field* field = FindField(name);
	// Tested ahead of the field, so a null value is reported as B_BAD_VALUE even when the name
	// does not exist.
	if (value == nullptr)
		return B_BAD_VALUE;
	if (field == nullptr)
		return B_NAME_NOT_FOUND;
	if (field->type != B_STRING_TYPE)
		return B_BAD_TYPE;
	// The added 1 keeps the closing NUL in storage, without which FindString would reject the
	// value.
	field->values[0].assign(value, strlen(value) + 1);
	return B_OK;
}

status_t BMessage::RemoveName(const char* name)
{
	for (auto it = fFields.begin(); it != fFields.end(); ++it) {
		if (it->name == (name ? name : "")) {
			fFields.erase(it);
			// fCurrentSpecifier is a position within this field, so it means nothing once the
			// field is gone.
			if (strcmp(name, kSpecifierField) == 0)
				fCurrentSpecifier = -1;
			// Returning at once matters, since the erase has invalidated the iterator.
			return B_OK;
		}
	}
	return name ? B_NAME_NOT_FOUND : B_BAD_VALUE;
}

status_t BMessage::RemoveData(const char* name, int32 index)
{
	Field* field = FindField(name);
	if (field == nullptr)
		return B_NAME_NOT_FOUND;
	if (index < 0 || size_t(index) >= field->values.size())
		return B_BAD_INDEX;
	// Later values move down by one: after removing index 1 from a, b, c, index 1 is c. A caller
	// removing several should go from the highest index down.
	field->values.erase(field->values.begin() + index);
	// A field never stays behind without values, because the replace methods write to value 0
	// unchecked. RemoveName also resets the specifier position when that is the field.
	if (field->values.empty())
		return RemoveName(name);
	return B_OK;
}

status_t BMessage::MakeEmpty()
{
	// Clears the fields only. The what code, the target token and the reply state stay, so a
	// delivered message can still be answered after this.
	fFields.clear();
	fCurrentSpecifier = -1;
	fStringCache.clear();
	return B_OK;
}

bool BMessage::HasField(const char* name, type_code type) const
{
	const Field* field = FindField(name);
	return field && (type == B_ANY_TYPE || field->type == type);
}

bool BMessage::IsEmpty() const
{
	// Looks at the fields alone; a message with just a what code counts as empty.
	return fFields.empty();
}

int32 BMessage::CountNames(type_code type) const
{
	int32 count = 0;
	// Counts fields, not values: one name holding three int32 values adds 1.
	for (const Field& field : fFields) {
		if (type == B_ANY_TYPE || field.type == type)
			count++;
	}
	return count;
}

status_t BMessage::GetInfo(const char* name, type_code* type, int32* count) const
{
	const Field* field = FindField(name);
	if (field == nullptr)
		return B_NAME_NOT_FOUND;
	if (type)
		*type = field->type;
	if (count)
		*count = int32(field->values.size());
	return B_OK;
}

status_t BMessage::GetInfo(type_code type, int32 index, const char** name, type_code* typeFound,
                           int32* countFound) const
{
	if (index < 0)
		return B_BAD_INDEX;
	for (const Field& field : fFields) {
		if (type != B_ANY_TYPE && field.type != type)
			continue;
		// The index counts only fields of the wanted type. With fields int32, string, int32 and a
		// search for int32 at index 1, the first lowers the index to 0, the string is skipped and
		// the third is found.
		if (index-- > 0)
			continue;
		// Points into the message, so copy the name before removing the field, for instance when
		// deleting while listing.
		if (name)
			*name = field.name.c_str();
		if (typeFound)
			*typeFound = field.type;
		if (countFound)
			*countFound = int32(field.values.size());
		return B_OK;
	}
	// Tells two failures apart: B_BAD_TYPE when no field has the wanted type, B_BAD_INDEX when
	// there are some but too few. With B_ANY_TYPE it is B_BAD_INDEX even for an empty message.
	return CountNames(type) == 0 && type != B_ANY_TYPE ? B_BAD_TYPE : B_BAD_INDEX;
}
