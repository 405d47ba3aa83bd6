// Platform internal: what outlives a looper so that messengers and locks
// that still name it stay safe.
//
// A port is shared by the looper and everyone who holds its id: the queue
// with its capacity, the looper's lock, and a pointer to the looper that is
// cleared (under the lock) when the looper is destroyed. Thread-safe.
#pragma once

#include "app/MessageQueue.h"
#include "kernel/OS.h"

#include <atomic>
#include <memory>

class BLooper;
class BMessage;

namespace quibo
{

// A recursive lock that knows its owner and how deep it is held.
class LooperLock
{
public:
	bool Lock();
	status_t LockWithTimeout(bigtime_t timeout);
	void Unlock();
	bool IsLocked() const { return fOwner.load() == find_thread(nullptr); }
	thread_id Owner() const { return fOwner.load(); }
	int32 CountLocks() const { return IsLocked() ? fCount : 0; }
	// Gives up every level the calling thread holds; returns how many.
	int32 UnlockAll();

private:
	std::recursive_timed_mutex fMutex;
	std::atomic<thread_id> fOwner{-1};
	int32 fCount = 0;
};

struct LooperPort {
	LooperPort(int32 id, int32 capacity) : id(id), capacity(capacity) {}

	// Queues the message (taking it) unless the port is closed or stays
	// full until the real-time deadline: B_BAD_PORT_ID, B_WOULD_BLOCK (no
	// wait asked) or B_TIMED_OUT; the caller keeps the message then.
	status_t Post(BMessage* message, bigtime_t deadline);
	// Refuses every later post and wakes everyone waiting on the queue.
	void Close();
	bool IsClosed() const;
	// Makes the looper's wait return so that it looks at its state again.
	void Wake();

	const int32 id;
	const int32 capacity;
	BMessageQueue queue;
	LooperLock lock;
	std::atomic<BLooper*> looper{nullptr};
	std::atomic<thread_id> thread{-1};
	bool closed GUARDED_BY(queue._Mutex()) = false;
	bool quitting GUARDED_BY(queue._Mutex()) = false;
	bool woken GUARDED_BY(queue._Mutex()) = false;
};

// The port of a live looper, or nullptr.
std::shared_ptr<LooperPort> find_port(int32 looperId);

// The looper that answers for a signature in this process: the application
// while it listens on the signature's socket (it sets and clears itself;
// -1 clears), so that a messenger made for the signature delivers to it
// directly. -1 when the signature lives elsewhere.
void set_signature_looper(const char* signature, int32 looperId);
int32 signature_looper(const char* signature);

} // namespace quibo
