// BMessage: a command code ("what") and named fields, each an ordered list
// of values of one type.
//
// Values are kept in their flattened form, so Flatten and Unflatten are
// cheap copies. The flattened layout (FlattenFormat.md beside this file) has
// a magic and version, is little-endian, and Unflatten checks every length
// against the bytes that remain: a truncated or hostile buffer is refused
// with an error and never read past.
//
// A message delivered by a looper may carry a reply path: IsSourceWaiting
// tells whether a sender blocks on it, SendReply answers once. A delivered
// message that a sender waits on and that is destroyed unanswered answers
// B_NO_REPLY, so no sender waits for good.
//
// Not thread-safe: one thread uses a message at a time.
#pragma once

#include "kernel/DataIO.h"
#include "kernel/Errors.h"
#include "storage/EntryRef.h"

#include <memory>
#include <string>
#include <vector>

class BHandler;
class BMessenger;

namespace quibo
{
class ReplyTarget;
}

class BMessage
{
public:
	BMessage();
	explicit BMessage(uint32 what);
	BMessage(const BMessage& other);
	BMessage& operator=(const BMessage& other);
	~BMessage();

	uint32 what = 0;

	// Fields
	status_t AddData(const char* name, type_code type, const void* data, ssize_t size,
	                 bool isFixedSize = true, int32 count = 1);
	status_t AddBool(const char* name, bool value);
	status_t AddInt8(const char* name, int8 value);
	status_t AddInt16(const char* name, int16 value);
	status_t AddInt32(const char* name, int32 value);
	status_t AddInt64(const char* name, int64 value);
	status_t AddFloat(const char* name, float value);
	status_t AddDouble(const char* name, double value);
	status_t AddString(const char* name, const char* value);
	status_t AddString(const char* name, const std::string& value);
	status_t AddRef(const char* name, const entry_ref* ref);
	status_t AddMessenger(const char* name, const BMessenger& messenger);
	status_t AddMessage(const char* name, const BMessage* message);

	// Finds leave the out-value untouched and return B_NAME_NOT_FOUND (no such
	// field), B_BAD_TYPE (field of another type) or B_BAD_INDEX.
	status_t FindData(const char* name, type_code type, int32 index, const void** data,
	                  ssize_t* size) const;
	status_t FindData(const char* name, type_code type, const void** data, ssize_t* size) const;
	status_t FindBool(const char* name, bool* value) const;
	status_t FindBool(const char* name, int32 index, bool* value) const;
	status_t FindInt8(const char* name, int8* value) const;
	status_t FindInt8(const char* name, int32 index, int8* value) const;
	status_t FindInt16(const char* name, int16* value) const;
	status_t FindInt16(const char* name, int32 index, int16* value) const;
	status_t FindInt32(const char* name, int32* value) const;
	status_t FindInt32(const char* name, int32 index, int32* value) const;
	status_t FindInt64(const char* name, int64* value) const;
	status_t FindInt64(const char* name, int32 index, int64* value) const;
	status_t FindFloat(const char* name, float* value) const;
	status_t FindFloat(const char* name, int32 index, float* value) const;
	status_t FindDouble(const char* name, double* value) const;
	status_t FindDouble(const char* name, int32 index, double* value) const;
	// The pointer stays valid until the field changes or the message dies.
	status_t FindString(const char* name, const char** value) const;
	status_t FindString(const char* name, int32 index, const char** value) const;
	status_t FindString(const char* name, std::string* value) const;
	status_t FindString(const char* name, int32 index, std::string* value) const;
	status_t FindRef(const char* name, entry_ref* ref) const;
	status_t FindRef(const char* name, int32 index, entry_ref* ref) const;
	status_t FindMessenger(const char* name, BMessenger* messenger) const;
	status_t FindMessenger(const char* name, int32 index, BMessenger* messenger) const;
	status_t FindMessage(const char* name, BMessage* message) const;
	status_t FindMessage(const char* name, int32 index, BMessage* message) const;

	status_t ReplaceBool(const char* name, bool value);
	status_t ReplaceInt32(const char* name, int32 value);
	status_t ReplaceInt64(const char* name, int64 value);
	status_t ReplaceString(const char* name, const char* value);

	status_t RemoveName(const char* name);
	status_t RemoveData(const char* name, int32 index = 0);
	status_t MakeEmpty();

	bool HasField(const char* name, type_code type = B_ANY_TYPE) const;
	bool IsEmpty() const;
	int32 CountNames(type_code type) const;
	status_t GetInfo(const char* name, type_code* type, int32* count = nullptr) const;
	// The index-th field of the given type (B_ANY_TYPE for every field), in
	// the order the fields were added.
	status_t GetInfo(type_code type, int32 index, const char** name, type_code* typeFound,
	                 int32* countFound = nullptr) const;

	// Scripting specifiers. The last one added is the current (outermost)
	// one; PopSpecifier moves to the one added before it.
	status_t AddSpecifier(const char* property);
	status_t AddSpecifier(const char* property, int32 index);
	status_t AddSpecifier(const char* property, const char* name);
	status_t AddSpecifier(const BMessage* specifier);
	bool HasSpecifiers() const;
	status_t GetCurrentSpecifier(int32* index, BMessage* specifier = nullptr, int32* what = nullptr,
	                             const char** property = nullptr) const;
	status_t PopSpecifier();

	// Reply path
	bool IsSourceWaiting() const;
	bool IsReply() const { return fIsReply; }
	bool WasDelivered() const { return fWasDelivered; }
	status_t SendReply(uint32 command, BHandler* replyTo = nullptr);
	status_t SendReply(BMessage* reply, BHandler* replyTo = nullptr,
	                   bigtime_t timeout = B_INFINITE_TIMEOUT);

	// Flattening
	ssize_t FlattenedSize() const;
	status_t Flatten(char* buffer, ssize_t size) const;
	status_t Flatten(BDataIO* stream, ssize_t* size = nullptr) const;
	status_t Flatten(std::string* out) const;
	status_t Unflatten(const char* data, size_t size);
	status_t Unflatten(BDataIO* stream);

	void PrintToStream() const;
	// One field value a line, as quibo-message prints a file.
	std::string ToString() const;

	// Platform internals: the reply path and the delivery target.
	struct Field {
		std::string name;
		type_code type;
		std::vector<std::string> values;
	};
	const std::vector<Field>& Fields() const { return fFields; }
	void _SetReplyTarget(std::shared_ptr<quibo::ReplyTarget> target, bool owner);
	std::shared_ptr<quibo::ReplyTarget> _ReplyTarget() const { return fReplyTarget; }
	// Hands the reply obligation to another message (a forwarded copy).
	void _TransferReplyTo(BMessage* other);
	// Takes the reply obligation out of the message (nullptr when it has
	// none); the caller answers or abandons it.
	std::shared_ptr<quibo::ReplyTarget> _TakeReplyTarget();
	void _SetDelivered(bool delivered) { fWasDelivered = delivered; }
	void _SetIsReply(bool reply) { fIsReply = reply; }
	int32 _TargetToken() const { return fTargetToken; }
	void _SetTargetToken(int32 token) { fTargetToken = token; }

private:
	Field* FindField(const char* name);
	const Field* FindField(const char* name) const;
	status_t FindValue(const char* name, type_code type, int32 index,
	                   const std::string** value) const;
	status_t Unflatten(const char* data, size_t size, int depth);

	std::vector<Field> fFields;
	int32 fCurrentSpecifier = -1;
	int32 fTargetToken = -1;
	bool fIsReply = false;
	bool fWasDelivered = false;
	bool fReplyOwner = false;
	std::shared_ptr<quibo::ReplyTarget> fReplyTarget;
	mutable std::vector<std::string> fStringCache; // the current specifier's property
};
