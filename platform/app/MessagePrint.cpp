// The printed form of a message: its code and every field, nested
// messages indented.
#include "app/Message.h"
#include "app/MessageWire.h"
#include "app/Messenger.h"

#include <cinttypes>
#include <cstdio>

using quibo::message_wire::CodeText;
using quibo::message_wire::DecodeMessenger;
using quibo::message_wire::DecodeRef;
using quibo::message_wire::Quoted;

// #pragma mark - printing

namespace
{
// Relies on values being well formed for their type, as Unflatten ensures: nothing here checks a
// size before reading. The text has no final newline; ToString adds it.
std::string ValueText(type_code type, const std::string& value, const std::string& indent)
{
	char text[64];
	// The argument only selects the type. The bytes are copied out because a pointer into the
	// string need not be aligned for that type.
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
		// Leaves out the stored terminator, which would otherwise be quoted as part of the text.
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
		// The inner text is built by ToString, which passes an empty indent, so depth comes from
		// nesting: each level puts two more spaces before all lines of the level below. A line two
		// messages down ends up with four.
		BMessage nested;
		nested.Unflatten(value.data(), value.size());
		std::string inner = nested.ToString();
		std::string out = "message";
		size_t start = 0;
		while (start < inner.size()) {
			size_t end = inner.find('\n', start);
			out += "\n" + indent + "  " + inner.substr(start, end - start);
			// Depends on ToString ending its text with a newline. Without one, end would be npos,
			// start would wrap to 0 and the loop would begin again.
			start = end + 1;
		}
		return out;
	}
	default:
		snprintf(text, sizeof(text), "%s, %zu bytes:", CodeText(type).c_str(), value.size());
		std::string out = text;
		// Shows at most 64 bytes; a 70-byte value prints 64 and then " ...". The uint8 cast keeps
		// a byte such as 0xff from being sign-extended to ffffffff.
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
	// The index restarts for each field, so a field "id" with two values gives lines for [0] and
	// [1].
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
