// BHandler: something that receives messages in a looper.
//
// Each handler has a process-wide token, so a BMessenger can name it and
// find out safely whether it still exists. A handler belongs to at most one
// looper; its hooks run on that looper's thread with the looper locked.
#pragma once

#include "kernel/Errors.h"

#include <string>

class BLooper;
class BMessage;

class BHandler
{
public:
	explicit BHandler(const char* name = nullptr);
	virtual ~BHandler();

	// Hooks
	// The default answers scripting requests it cannot resolve with
	// B_MESSAGE_NOT_UNDERSTOOD ("error" B_BAD_SCRIPT_SYNTAX) and drops the rest.
	virtual void MessageReceived(BMessage* message);
	// Scripting: return the handler that handles the message (this one when
	// it handles the current specifier itself), or nullptr when the message
	// was forwarded or answered here. An implementation that resolves the
	// current specifier to another handler pops it (PopSpecifier) first; the
	// looper then asks that handler about the next one.
	virtual BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier,
	                                   int32 what, const char* property);

	BLooper* Looper() const { return fLooper; }
	const char* Name() const { return fName.c_str(); }
	void SetName(const char* name);
	int32 Token() const { return fToken; }

	// Platform internals
	void _SetLooper(BLooper* looper);

private:
	std::string fName;
	BLooper* fLooper = nullptr;
	int32 fToken;
};

// Answers a scripting request with what = B_REPLY, "error" and, on success,
// nothing else; handlers add "result" to a reply of their own.
status_t reply_script_error(BMessage* request, status_t error);
