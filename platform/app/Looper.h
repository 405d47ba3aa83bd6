// BLooper: a thread that receives messages and hands them, one at a time
// and in arrival order, to its handlers.
//
// Lock()/Unlock() are recursive and usable from any thread; the looper's
// own thread holds the lock while it handles a message. The port capacity
// bounds the messages waiting: PostMessage fails with B_WOULD_BLOCK when it
// is full, a BMessenger send waits up to its delivery timeout.
// Quit() (called with the lock held) ends the loop and deletes the looper:
// from the looper's thread after the current message, from another thread
// once the looper's thread has ended. A looper that never ran is deleted at
// once. Each looper has a process-wide id; a BMessenger that names a looper
// which has gone becomes invalid instead of dangling.
#pragma once

#include "app/Handler.h"
#include "app/MessageQueue.h"
#include "kernel/OS.h"

#include <memory>
#include <vector>

class BMessage;
class BMessenger;

namespace quibo
{
struct LooperPort;
}

constexpr int32 B_LOOPER_PORT_DEFAULT_CAPACITY = 200;

class BLooper : public BHandler
{
public:
	explicit BLooper(const char* name = nullptr, int32 priority = B_NORMAL_PRIORITY,
	                 int32 portCapacity = B_LOOPER_PORT_DEFAULT_CAPACITY);
	~BLooper() override;

	// Operations
	virtual thread_id Run();
	virtual void Quit();
	virtual bool QuitRequested();

	status_t PostMessage(uint32 command);
	status_t PostMessage(BMessage* message, BHandler* handler = nullptr,
	                     BHandler* replyTo = nullptr);

	bool Lock();
	status_t LockWithTimeout(bigtime_t timeout);
	void Unlock();
	bool IsLocked() const;
	thread_id LockingThread() const;
	int32 CountLocks() const;

	thread_id Thread() const { return fThread; }
	BMessageQueue* MessageQueue() const;
	BMessage* CurrentMessage() const { return fCurrentMessage; }
	// The caller takes the current message; the looper will not delete it.
	BMessage* DetachCurrentMessage();

	void AddHandler(BHandler* handler);
	bool RemoveHandler(BHandler* handler);
	int32 CountHandlers() const;
	BHandler* HandlerAt(int32 index) const;
	BHandler* PreferredHandler() const { return fPreferred; }
	void SetPreferredHandler(BHandler* handler);

	int32 Id() const { return fId; }
	int32 PortCapacity() const { return fCapacity; }

	// Hooks
	// Hands the message to the handler; B_QUIT_REQUESTED to the looper itself
	// asks QuitRequested() and quits when it agrees.
	virtual void DispatchMessage(BMessage* message, BHandler* handler);
	void MessageReceived(BMessage* message) override;
	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
	                           const char* property) override;

	// Platform internals
	std::shared_ptr<quibo::LooperPort> _Port() const { return fPort; }
	static BLooper* _LooperForThread(thread_id thread);
	// The body of the thread that Run spawns.
	void _LoopThreadEntry();

protected:
	// Runs the loop on the calling thread (BApplication::Run does this).
	void _RunLoop();
	// Waits for the next message, up to the given absolute time; nullptr on
	// timeout or quit.
	BMessage* _NextMessage(bigtime_t until);
	bool _QuitPending() const;
	void _SetQuitPending();
	// When the loop's wait for a message ends without one (BApplication's
	// pulse): the absolute real-time deadline of the next wait, and what to
	// do when it passes. Called on the looper's thread; the default never
	// times out.
	virtual bigtime_t _NextTimeout() { return B_INFINITE_TIMEOUT; }
	virtual void _TimeoutReached() {}
	// Finds the target, walks the specifiers and dispatches; deletes the
	// message unless it was detached.
	void _HandleMessage(BMessage* message);

private:
	std::shared_ptr<quibo::LooperPort> fPort;
	int32 fId;
	int32 fCapacity;
	int32 fPriority;
	thread_id fThread = -1;
	BMessage* fCurrentMessage = nullptr;
	bool fDetached = false;
	BHandler* fPreferred = nullptr;
	std::vector<BHandler*> fHandlers;
	bool fQuitByOther = false;
};
