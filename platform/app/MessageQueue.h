// BMessageQueue: the messages waiting for a looper, in arrival order.
//
// Thread-safe. Lock() lets a caller search and edit the queue without the
// looper's thread taking a message meanwhile (the lock is recursive). The
// queue owns the messages in it.
#pragma once

#include "kernel/Mutex.h"
#include "kernel/SupportDefs.h"

#include <atomic>
#include <condition_variable>
#include <deque>

class BMessage;

class BMessageQueue
{
public:
	BMessageQueue();
	~BMessageQueue();

	bool Lock() ACQUIRE(fMutex);
	void Unlock() RELEASE(fMutex);

	void AddMessage(BMessage* message);
	// Removes without deleting; the caller owns the message afterwards.
	void RemoveMessage(BMessage* message);
	int32 CountMessages() const;
	bool IsEmpty() const;
	// The index-th message whose what is the given code, or nullptr.
	BMessage* FindMessage(uint32 what, int32 index = 0) const;
	BMessage* FindMessage(int32 index) const;
	// Takes the first message; nullptr when empty.
	BMessage* NextMessage();

	// Platform internals: the looper's port is this queue with a capacity.
	// Its state is guarded by the queue's lock, and its waits are on the
	// queue's conditions; the _Locked functions expect the lock held.
	quibo::RecursiveMutex& _Mutex() const RETURN_CAPABILITY(fMutex) { return fMutex; }
	std::condition_variable_any& _Arrived() { return fArrived; }
	std::condition_variable_any& _Space() { return fSpace; }
	int32 _CountLocked() const REQUIRES(fMutex) { return int32(fMessages.size()); }
	void _AddLocked(BMessage* message) REQUIRES(fMutex);
	BMessage* _NextLocked() REQUIRES(fMutex);
	// The count without the lock, for a looper that spins briefly before it
	// sleeps.
	int32 _CountUnlocked() const { return fCount.load(std::memory_order_acquire); }

private:
	// Recursive: a caller that holds Lock() searches and edits the queue
	// through the functions above, which take the lock themselves.
	mutable quibo::RecursiveMutex fMutex;
	std::condition_variable_any fArrived;
	std::condition_variable_any fSpace;
	std::deque<BMessage*> fMessages GUARDED_BY(fMutex);
	std::atomic<int32> fCount{0};
};
