/*
 * Answers scripting requests about file manager windows from a list that a subclass supplies.
 * ResolveSpecifier() claims the "Window" requests for this object, and DispatchMessage() then
 * picks them out by their outermost specifier, fetches a new window list and passes both to
 * Answer(). Everything else goes to BApplication. Requests that must stay unanswered end in
 * Hold(), which detaches the message being dispatched, so it has to be called while that message
 * is still current.
 */
#include "FileManagerScripting.h"

#include "app/Message.h"
#include "storage/RefForPath.h"

#include <cstring>

const char* const kFileManagerSignature = "application/x-vnd.Be-TRAK";

namespace
{

// One specifier of the request's stack, innermost first.
struct Specifier {
	std::string property;
	// Starts out of range, so a "Window" specifier left at this value is refused by Answer().
	int32 index = -1;
	std::string name;
};

// Collects entries until the first index that is missing. "Active" of "Window" 0 gives two
// entries, "Active" at the front and "Window" at the back, which is why the callers look for the
// window in stack.back().
std::vector<Specifier> ReadSpecifiers(const BMessage* request)
{
	std::vector<Specifier> stack;
	BMessage specifier;
	for (int32 i = 0; request->FindMessage("specifiers", i, &specifier) == B_OK; i++) {
		Specifier entry;
		specifier.FindString("property", &entry.property);
		specifier.FindInt32("index", &entry.index);
		specifier.FindString("name", &entry.name);
		stack.push_back(entry);
	}
	return stack;
}

void ReplyError(BMessage* request, status_t error)
{
	BMessage reply(B_MESSAGE_NOT_UNDERSTOOD);
	reply.AddInt32("error", error);
	request->SendReply(&reply);
}

} // namespace

FileManagerScripting::FileManagerScripting() : BApplication(kFileManagerSignature) {}

FileManagerScripting::~FileManagerScripting() = default;

BHandler* FileManagerScripting::ResolveSpecifier(BMessage* message, int32 index,
                                                 BMessage* specifier, int32 what,
                                                 const char* property)
{
	if ((message->what == B_COUNT_PROPERTIES || message->what == B_GET_PROPERTY) && property &&
	    strcmp(property, "Window") == 0)
		return this;
	return BApplication::ResolveSpecifier(message, index, specifier, what, property);
}

void FileManagerScripting::DispatchMessage(BMessage* message, BHandler* handler)
{
	std::vector<Specifier> stack = ReadSpecifiers(message);
	// The test for an empty stack must come before back(), which is undefined on an empty vector.
	if ((message->what != B_COUNT_PROPERTIES && message->what != B_GET_PROPERTY) || stack.empty() ||
	    stack.back().property != "Window") {
		BApplication::DispatchMessage(message, handler);
		return;
	}
	std::vector<FileManagerWindow> windows;
	if (!Windows(&windows)) {
		Hold();
		return;
	}
	Answer(message, windows);
}

void FileManagerScripting::Answer(BMessage* request, const std::vector<FileManagerWindow>& windows)
{
	std::vector<Specifier> stack = ReadSpecifiers(request);
	BMessage reply(B_REPLY);

	if (request->what == B_COUNT_PROPERTIES && stack.size() == 1 && stack[0].property == "Window") {
		reply.AddInt32("result", int32(windows.size()));
		reply.AddInt32("error", B_OK);
		request->SendReply(&reply);
		return;
	}
	// A negative index is ruled out before the cast to size_t, which would turn it into a huge
	// number. Count requests with more than the one "Window" specifier also end here, as an error.
	if (request->what != B_GET_PROPERTY || stack.empty() || stack.back().property != "Window" ||
	    stack.back().index < 0 || size_t(stack.back().index) >= windows.size()) {
		ReplyError(request, B_BAD_SCRIPT_SYNTAX);
		return;
	}
	const FileManagerWindow& window = windows[size_t(stack.back().index)];

	// The depth is matched exactly: two specifiers for "Active" of a window, three for "Selection"
	// of its "PoseView". Any other chain gets a syntax error instead of silence.
	if (stack.size() == 2 && stack[0].property == "Active") {
		if (!window.answersActive) {
			Hold();
			return;
		}
		reply.AddBool("result", window.active);
	} else if (stack.size() == 3 && stack[0].property == "Selection" &&
	           stack[1].property == "View" && stack[1].name == "PoseView") {
		if (!window.answersSelection) {
			Hold();
			return;
		}
		// A path that yields no ref is skipped, so the reply can hold fewer refs than the window
		// has paths. An empty selection is still a success: "error" is B_OK and there is no
		// "result".
		for (const std::string& path : window.selection) {
			entry_ref ref;
			if (quibo::ref_for_path(path.c_str(), &ref) == B_OK)
				reply.AddRef("result", &ref);
		}
	} else {
		ReplyError(request, B_BAD_SCRIPT_SYNTAX);
		return;
	}
	reply.AddInt32("error", B_OK);
	request->SendReply(&reply);
}

void FileManagerScripting::Hold()
{
	// Detached, the request keeps its reply path open and unanswered. A
	// flood of them is bounded: the oldest is let go (answered B_NO_REPLY).
	const size_t kMostHeld = 1000;
	if (fHeld.size() >= kMostHeld)
		fHeld.erase(fHeld.begin());
	fHeld.emplace_back(DetachCurrentMessage());
}
