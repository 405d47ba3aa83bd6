/*
 * Gives each handler a process-wide token and keeps it in a locked map from construction to
 * destruction, so that a token leads back to its handler, or to null once that is gone. The
 * default message and specifier hooks end the path of a scripting request that no override took:
 * they answer it with an error.
 */
#include "app/Handler.h"

#include "app/AppDefs.h"
#include "app/HandlerRegistry.h"
#include "app/Message.h"
#include "kernel/Mutex.h"
#include "kernel/NoDestructor.h"

#include <atomic>
#include <map>

namespace
{
struct Registry {
	quibo::Mutex lock;
	std::map<int32, BHandler*> handlers GUARDED_BY(lock);
	// Counts up instead of reusing freed numbers, so that an old token finds nothing rather than a
	// newer handler.
	std::atomic<int32> nextToken{1};
};
Registry& TheRegistry()
{
	static NoDestructor<Registry> registry; // outlives every static handler
	return *registry;
}

bool IsScriptingRequest(uint32 what)
{
	switch (what) {
	case B_GET_PROPERTY:
	case B_SET_PROPERTY:
	case B_CREATE_PROPERTY:
	case B_DELETE_PROPERTY:
	case B_COUNT_PROPERTIES:
	case B_EXECUTE_PROPERTY:
		return true;
	default:
		return false;
	}
}

void ReplyNotUnderstood(BMessage* message)
{
	// Without a waiting sender the request is dropped silently.
	if (!message->IsSourceWaiting())
		return;
	BMessage reply(B_MESSAGE_NOT_UNDERSTOOD);
	reply.AddInt32("error", B_BAD_SCRIPT_SYNTAX);
	reply.AddString("message", "Didn't understand the specifier(s)");
	message->SendReply(&reply);
}
} // namespace

BHandler* quibo::handler_for_token(int32 token)
{
	Registry& registry = TheRegistry();
	quibo::MutexLock guard(registry.lock);
	auto it = registry.handlers.find(token);
	return it == registry.handlers.end() ? nullptr : it->second;
}

BHandler::BHandler(const char* name) : fName(name ? name : "")
{
	Registry& registry = TheRegistry();
	fToken = registry.nextToken++;
	quibo::MutexLock guard(registry.lock);
	registry.handlers[fToken] = this;
}

BHandler::~BHandler()
{
	Registry& registry = TheRegistry();
	quibo::MutexLock guard(registry.lock);
	registry.handlers.erase(fToken);
}

void BHandler::MessageReceived(BMessage* message)
{
	// Plain messages that nobody handled end here without a reply.
	if (IsScriptingRequest(message->what) || message->HasSpecifiers())
		ReplyNotUnderstood(message);
}

BHandler* BHandler::ResolveSpecifier(BMessage* message, int32 /*index*/, BMessage* /*specifier*/,
                                     int32 /*what*/, const char* /*property*/)
{
	ReplyNotUnderstood(message);
	// Null means there is no target; the error reply has already gone out.
	return nullptr;
}

void BHandler::SetName(const char* name)
{
	fName = name ? name : "";
}

void BHandler::_SetLooper(BLooper* looper)
{
	fLooper = looper;
}

status_t reply_script_error(BMessage* request, status_t error)
{
	BMessage reply(B_REPLY);
	reply.AddInt32("error", error);
	return request->SendReply(&reply);
}
