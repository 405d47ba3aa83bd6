// BMessage fields, specifiers, the reply path and the flattened layout that
// FlattenFormat.md describes.
#include "app/Message.h"

#include "app/AppDefs.h"
#include "app/Messenger.h"
#include "app/ReplyTarget.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "values are kept in their little-endian wire form");

namespace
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
	for (unsigned char c : text) {
		if (c == '"' || c == '\\') {
			out += '\\';
			out += char(c);
		} else if (c < 0x20 || c == 0x7f) {
			char escape[8];
			snprintf(escape, sizeof(escape), "\\x%02x", c);
			out += escape;
		} else {
			out += char(c);
		}
	}
	return out + "\"";
}

} // namespace

// #pragma mark - reply target

status_t quibo::ReplyTarget::Reply(BMessage* reply, bigtime_t timeout)
{
	if (fReplied.exchange(true))
		return B_DUPLICATE_REPLY;
	return DeliverReply(reply, timeout);
}

void quibo::ReplyTarget::Abandon()
{
	if (!IsWaiting() || fReplied.exchange(true))
		return;
	BMessage noReply(B_NO_REPLY);
	noReply._SetIsReply(true);
	DeliverReply(&noReply, B_INFINITE_TIMEOUT);
}

// #pragma mark - construction

BMessage::BMessage() = default;

BMessage::BMessage(uint32 what) : what(what) {}

BMessage::BMessage(const BMessage& other)
    : what(other.what), fFields(other.fFields), fCurrentSpecifier(other.fCurrentSpecifier),
      fTargetToken(other.fTargetToken), fIsReply(other.fIsReply),
      fWasDelivered(other.fWasDelivered), fReplyTarget(other.fReplyTarget)
{
}

BMessage& BMessage::operator=(const BMessage& other)
{
	if (this == &other)
		return *this;
	if (fReplyOwner && fReplyTarget)
		fReplyTarget->Abandon();
	what = other.what;
	fFields = other.fFields;
	fCurrentSpecifier = other.fCurrentSpecifier;
	fTargetToken = other.fTargetToken;
	fIsReply = other.fIsReply;
	fWasDelivered = other.fWasDelivered;
	fReplyTarget = other.fReplyTarget;
	fReplyOwner = false;
	fStringCache.clear();
	return *this;
}

BMessage::~BMessage()
{
	if (fReplyOwner && fReplyTarget)
		fReplyTarget->Abandon();
}

// #pragma mark - adding

status_t BMessage::AddData(const char* name, type_code type, const void* data, ssize_t size,
                           bool /*isFixedSize*/, int32 /*count*/)
{
	if (name == nullptr || *name == '\0' || strlen(name) > kMaxNameLength || size < 0 ||
	    (data == nullptr && size > 0) || type == B_ANY_TYPE)
		return B_BAD_VALUE;
	ssize_t fixedSize = FixedSizeOf(type);
	if (fixedSize >= 0 && size != fixedSize)
		return B_BAD_VALUE;
	Field* field = FindField(name);
	if (field && field->type != type)
		return B_BAD_TYPE;
	if (!field) {
		fFields.push_back(Field{name, type, {}});
		field = &fFields.back();
	}
	field->values.emplace_back(static_cast<const char*>(data), size_t(size));
	return B_OK;
}

status_t BMessage::AddBool(const char* name, bool value)
{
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
	return AddData(name, B_STRING_TYPE, value, ssize_t(strlen(value) + 1));
}

status_t BMessage::AddString(const char* name, const std::string& value)
{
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
	for (Field& field : fFields) {
		if (field.name == name)
			return &field;
	}
	return nullptr;
}

const BMessage::Field* BMessage::FindField(const char* name) const
{
	return const_cast<BMessage*>(this)->FindField(name);
}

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
	if (size != ssize_t(sizeof(T)))
		return B_BAD_DATA;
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
	if (stored->empty() || stored->back() != '\0')
		return B_BAD_DATA;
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
	if (message == nullptr)
		return B_OK;
	return message->Unflatten(stored->data(), stored->size());
}

// #pragma mark - replacing and removing

namespace
{
template <typename T>
status_t ReplaceFixed(BMessage::Field* field, type_code type, const T& value)
{
	if (field == nullptr)
		return B_NAME_NOT_FOUND;
	if (field->type != type)
		return B_BAD_TYPE;
	field->values[0].assign(reinterpret_cast<const char*>(&value), sizeof(T));
	return B_OK;
}
} // namespace

status_t BMessage::ReplaceBool(const char* name, bool value)
{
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
	if (value == nullptr)
		return B_BAD_VALUE;
	if (field == nullptr)
		return B_NAME_NOT_FOUND;
	if (field->type != B_STRING_TYPE)
		return B_BAD_TYPE;
	field->values[0].assign(value, strlen(value) + 1);
	return B_OK;
}

status_t BMessage::RemoveName(const char* name)
{
	for (auto it = fFields.begin(); it != fFields.end(); ++it) {
		if (it->name == (name ? name : "")) {
			fFields.erase(it);
			if (strcmp(name, kSpecifierField) == 0)
				fCurrentSpecifier = -1;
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
	field->values.erase(field->values.begin() + index);
	if (field->values.empty())
		return RemoveName(name);
	return B_OK;
}

status_t BMessage::MakeEmpty()
{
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
	return fFields.empty();
}

int32 BMessage::CountNames(type_code type) const
{
	int32 count = 0;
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
		if (index-- > 0)
			continue;
		if (name)
			*name = field.name.c_str();
		if (typeFound)
			*typeFound = field.type;
		if (countFound)
			*countFound = int32(field.values.size());
		return B_OK;
	}
	return CountNames(type) == 0 && type != B_ANY_TYPE ? B_BAD_TYPE : B_BAD_INDEX;
}

// #pragma mark - specifiers

status_t BMessage::AddSpecifier(const char* property)
{
	if (property == nullptr)
		return B_BAD_VALUE;
	BMessage specifier(B_DIRECT_SPECIFIER);
	specifier.AddString("property", property);
	return AddSpecifier(&specifier);
}

status_t BMessage::AddSpecifier(const char* property, int32 index)
{
	if (property == nullptr || index < 0)
		return B_BAD_VALUE;
	BMessage specifier(B_INDEX_SPECIFIER);
	specifier.AddString("property", property);
	specifier.AddInt32("index", index);
	return AddSpecifier(&specifier);
}

status_t BMessage::AddSpecifier(const char* property, const char* name)
{
	if (property == nullptr || name == nullptr)
		return B_BAD_VALUE;
	BMessage specifier(B_NAME_SPECIFIER);
	specifier.AddString("property", property);
	specifier.AddString("name", name);
	return AddSpecifier(&specifier);
}

status_t BMessage::AddSpecifier(const BMessage* specifier)
{
	status_t status = AddMessage(kSpecifierField, specifier);
	if (status != B_OK)
		return status;
	int32 count = 0;
	GetInfo(kSpecifierField, nullptr, &count);
	fCurrentSpecifier = count - 1;
	return B_OK;
}

bool BMessage::HasSpecifiers() const
{
	return fCurrentSpecifier >= 0;
}

status_t BMessage::GetCurrentSpecifier(int32* index, BMessage* specifier, int32* what,
                                       const char** property) const
{
	if (index)
		*index = fCurrentSpecifier;
	if (fCurrentSpecifier < 0)
		return B_BAD_SCRIPT_SYNTAX;
	BMessage current;
	if (FindMessage(kSpecifierField, fCurrentSpecifier, &current) != B_OK)
		return B_BAD_SCRIPT_SYNTAX;
	if (what)
		*what = int32(current.what);
	if (property) {
		// The text must outlive the temporary specifier; it stays until the
		// next call.
		std::string text;
		current.FindString("property", &text);
		fStringCache.assign(1, text);
		*property = fStringCache[0].c_str();
	}
	if (specifier)
		*specifier = current;
	return B_OK;
}

status_t BMessage::PopSpecifier()
{
	if (fCurrentSpecifier < 0)
		return B_BAD_VALUE;
	fCurrentSpecifier--;
	return B_OK;
}

// #pragma mark - reply path

bool BMessage::IsSourceWaiting() const
{
	return fReplyTarget && fReplyTarget->IsWaiting() && !fReplyTarget->Replied();
}

status_t BMessage::SendReply(uint32 command, BHandler* replyTo)
{
	BMessage reply(command);
	return SendReply(&reply, replyTo);
}

status_t BMessage::SendReply(BMessage* reply, BHandler* /*replyTo*/, bigtime_t timeout)
{
	if (reply == nullptr)
		return B_BAD_VALUE;
	if (!fReplyTarget)
		return B_BAD_REPLY;
	BMessage copy(*reply);
	copy._SetIsReply(true);
	return fReplyTarget->Reply(&copy, timeout);
}

void BMessage::_SetReplyTarget(std::shared_ptr<quibo::ReplyTarget> target, bool owner)
{
	if (fReplyOwner && fReplyTarget && fReplyTarget != target)
		fReplyTarget->Abandon();
	fReplyTarget = std::move(target);
	fReplyOwner = owner && fReplyTarget;
}

std::shared_ptr<quibo::ReplyTarget> BMessage::_TakeReplyTarget()
{
	if (!fReplyOwner)
		return nullptr;
	fReplyOwner = false;
	return fReplyTarget;
}

void BMessage::_TransferReplyTo(BMessage* other)
{
	other->_SetReplyTarget(fReplyTarget, fReplyOwner);
	fReplyOwner = false;
}

// #pragma mark - flattening

ssize_t BMessage::FlattenedSize() const
{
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
	out->clear();
	out->reserve(size_t(size));
	Writer writer(out);
	writer.PutBytes(kMagic, sizeof(kMagic));
	writer.Put<uint8>(kVersion);
	writer.Put<uint8>(fIsReply ? kFlagIsReply : 0);
	writer.Put<uint16>(0);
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
	if (fixedSize >= 0)
		return value.size() == size_t(fixedSize);
	switch (type) {
	case B_STRING_TYPE:
	case B_MIME_STRING_TYPE:
		return !value.empty() && value.back() == '\0';
	case B_REF_TYPE:
		return DecodeRef(value, nullptr);
	case B_MESSENGER_TYPE:
		return DecodeMessenger(value, nullptr);
	case B_MESSAGE_TYPE:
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
	if (!reader.Get(&flags) || (flags & ~kFlagIsReply) != 0 || !reader.Get(&reserved) ||
	    reserved != 0 || !reader.Get(&totalSize) || totalSize < kHeaderSize || totalSize > size ||
	    totalSize > kMaxFlattenedSize || !reader.Get(&newWhat) || !reader.Get(&currentSpecifier) ||
	    !reader.Get(&fieldCount))
		return B_BAD_DATA;
	// Only the message's own bytes count from here on.
	reader = Reader(data + kHeaderSize, totalSize - kHeaderSize);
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
		if (!reader.Get(&field.type) || !reader.Get(&nameLength) || nameLength == 0 ||
		    !reader.GetBytes(nameLength, &name) || !reader.Get(&valueCount) || valueCount == 0 ||
		    valueCount > reader.Left() / 4 || field.type == B_ANY_TYPE)
			return B_BAD_DATA;
		field.name.assign(name, nameLength);
		if (field.name.find('\0') != std::string::npos)
			return B_BAD_DATA;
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
	if (reader.Left() != 0)
		return B_BAD_DATA;
	if (currentSpecifier < -1)
		return B_BAD_DATA;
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
	memcpy(&totalSize, flat.data() + 8, sizeof(totalSize));
	if (memcmp(flat.data(), kMagic, sizeof(kMagic)) != 0 || totalSize < kHeaderSize ||
	    totalSize > kMaxFlattenedSize)
		return B_BAD_DATA;
	flat.resize(totalSize);
	status = readFully(flat.data() + kHeaderSize, totalSize - kHeaderSize);
	if (status != B_OK)
		return status;
	return Unflatten(flat.data(), flat.size());
}

// #pragma mark - printing

namespace
{
std::string ValueText(type_code type, const std::string& value, const std::string& indent)
{
	char text[64];
	auto fixed = [&](auto sample) {
		decltype(sample) v;
		memcpy(&v, value.data(), sizeof(v));
		return v;
	};
	switch (type) {
	case B_BOOL_TYPE:
		return std::string("bool ") + (value[0] ? "true" : "false");
	case B_INT8_TYPE:
		snprintf(text, sizeof(text), "int8 %d", int(fixed(int8())));
		return text;
	case B_INT16_TYPE:
		snprintf(text, sizeof(text), "int16 %d", int(fixed(int16())));
		return text;
	case B_INT32_TYPE:
		snprintf(text, sizeof(text), "int32 %" PRId32, fixed(int32()));
		return text;
	case B_UINT32_TYPE:
		snprintf(text, sizeof(text), "uint32 %" PRIu32, fixed(uint32()));
		return text;
	case B_INT64_TYPE:
		snprintf(text, sizeof(text), "int64 %" PRId64, fixed(int64()));
		return text;
	case B_FLOAT_TYPE:
		snprintf(text, sizeof(text), "float %g", double(fixed(float())));
		return text;
	case B_DOUBLE_TYPE:
		snprintf(text, sizeof(text), "double %g", fixed(double()));
		return text;
	case B_STRING_TYPE:
	case B_MIME_STRING_TYPE:
		return std::string(type == B_STRING_TYPE ? "string " : "mime ") +
		       Quoted(value.substr(0, value.size() - 1));
	case B_REF_TYPE: {
		entry_ref ref;
		DecodeRef(value, &ref);
		snprintf(text, sizeof(text), "ref device=%" PRId64 " directory=%" PRId64, ref.device,
		         ref.directory);
		return text + std::string(" name=") + Quoted(ref.name) +
		       " path=" + Quoted(ref.directoryPath);
	}
	case B_MESSENGER_TYPE: {
		BMessenger messenger;
		DecodeMessenger(value, &messenger);
		if (messenger._Kind() == BMessenger::kRemote)
			return "messenger signature=" + Quoted(messenger.Signature());
		snprintf(text, sizeof(text),
		         "messenger team=%" PRId32 " looper=%" PRId32 " handler=%" PRId32, messenger.Team(),
		         messenger._LooperId(), messenger._HandlerToken());
		return text;
	}
	case B_MESSAGE_TYPE: {
		BMessage nested;
		nested.Unflatten(value.data(), value.size());
		std::string inner = nested.ToString();
		std::string out = "message";
		size_t start = 0;
		while (start < inner.size()) {
			size_t end = inner.find('\n', start);
			out += "\n" + indent + "  " + inner.substr(start, end - start);
			start = end + 1;
		}
		return out;
	}
	default:
		snprintf(text, sizeof(text), "%s, %zu bytes:", CodeText(type).c_str(), value.size());
		std::string out = text;
		for (size_t i = 0; i < value.size() && i < 64; i++) {
			snprintf(text, sizeof(text), " %02x", uint8(value[i]));
			out += text;
		}
		return value.size() > 64 ? out + " ..." : out;
	}
}
} // namespace

std::string BMessage::ToString() const
{
	std::string out = "what " + CodeText(what) + "\n";
	for (const Field& field : fFields) {
		for (size_t i = 0; i < field.values.size(); i++) {
			out += Quoted(field.name) + "[" + std::to_string(i) + "] " +
			       ValueText(field.type, field.values[i], "") + "\n";
		}
	}
	return out;
}

void BMessage::PrintToStream() const
{
	fputs(ToString().c_str(), stdout);
	fflush(stdout);
}
