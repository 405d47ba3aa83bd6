// The scripting specifiers a message carries: added, read and popped.
#include "app/AppDefs.h"
#include "app/Message.h"
#include "app/MessageWire.h"

using quibo::message_wire::kSpecifierField;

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
	// A negative index is refused here, before anything is built, so the message and its current
	// specifier stay as they were.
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

// The new specifier becomes the current one, so specifiers are read back last added first. If
// AddMessage fails, the current index is left alone.
status_t BMessage::AddSpecifier(const BMessage* specifier)
{
	status_t status = AddMessage(kSpecifierField, specifier);
	if (status != B_OK)
		return status;
	// The index comes from the field's own count: after the third specifier is added, count is 3
	// and fCurrentSpecifier is 2. Popped specifiers are still in the field and are counted too.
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
	// The index is written even when the call fails, so a caller sees -1 once no specifier is
	// current.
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

// Only the index moves; the specifier stays stored in the field. Popping at index 0 gives -1,
// which makes HasSpecifiers() false and the next pop fail with B_BAD_VALUE.
status_t BMessage::PopSpecifier()
{
	if (fCurrentSpecifier < 0)
		return B_BAD_VALUE;
	fCurrentSpecifier--;
	return B_OK;
}
