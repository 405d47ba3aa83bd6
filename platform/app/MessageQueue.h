// BMessageQueue: the messages waiting for a looper, in arrival order.
//
// Thread-safe. Lock() lets a caller search and edit the queue without the
// looper's thread taking a message meanwhile (the lock is recursive). The
// queue owns the messages in it.
#pragma once

#include "kernel/SupportDefs.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

class BMessage;

class BMessageQueue
{
public:
	BMessageQueue();
	~BMessageQueue();

	bool Lock();
	void Unlock();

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
	std::recursive_mutex& _Mutex() const { return fMutex; }
	std::condition_variable_any& _Arrived() { return fArrived; }
	std::condition_variable_any& _Space() { return fSpace; }
	// The count without the lock, for a looper that spins briefly before it
	// sleeps.
	int32 _CountUnlocked() const { return fCount.load(std::memory_order_acquire); }

private:
	mutable std::recursive_mutex fMutex;
	std::condition_variable_any fArrived;
	std::condition_variable_any fSpace;
	std::deque<BMessage*> fMessages;
	std::atomic<int32> fCount{0};
};
