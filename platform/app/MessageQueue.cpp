/*
 * Keeps message pointers in arrival order, added at the back and taken from the front, under one
 * recursive mutex. A thread inside Lock and Unlock can therefore still call the other methods.
 * Adding signals fArrived and taking out signals fSpace, each after fCount has been set to the new
 * length. The queue deletes what it still holds when destroyed.
 */
#include "app/MessageQueue.h"

#include "app/Message.h"

#include <algorithm>

BMessageQueue::BMessageQueue() = default;

BMessageQueue::~BMessageQueue()
{
	quibo::RecursiveMutexLock guard(fMutex);
	for (BMessage* message : fMessages)
		delete message;
	fMessages.clear();
}

bool BMessageQueue::Lock()
{
	fMutex.lock();
	return true;
}

void BMessageQueue::Unlock()
{
	fMutex.unlock();
}

void BMessageQueue::AddMessage(BMessage* message)
{
	quibo::RecursiveMutexLock guard(fMutex);
	_AddLocked(message);
}

void BMessageQueue::_AddLocked(BMessage* message)
{
	// The caller must hold fMutex. A null message is dropped without waking anyone.
	if (message == nullptr)
		return;
	fMessages.push_back(message);
	fCount.store(int32(fMessages.size()), std::memory_order_release);
	fArrived.notify_all();
}

void BMessageQueue::RemoveMessage(BMessage* message)
{
	quibo::RecursiveMutexLock guard(fMutex);
	auto it = std::find(fMessages.begin(), fMessages.end(), message);
	if (it != fMessages.end()) {
		// Only the pointer leaves the queue; the message is not deleted and becomes the caller's.
		fMessages.erase(it);
		fCount.store(int32(fMessages.size()), std::memory_order_release);
		fSpace.notify_all();
	}
}

int32 BMessageQueue::CountMessages() const
{
	quibo::RecursiveMutexLock guard(fMutex);
	return _CountLocked();
}

bool BMessageQueue::IsEmpty() const
{
	return CountMessages() == 0;
}

BMessage* BMessageQueue::FindMessage(uint32 what, int32 index) const
{
	quibo::RecursiveMutexLock guard(fMutex);
	for (BMessage* message : fMessages) {
		// The index counts matching messages only: with codes 5, 7, 5 queued, code 5 and index 1
		// give the third.
		if (message->what == what && index-- == 0)
			return message;
	}
	return nullptr;
}

BMessage* BMessageQueue::FindMessage(int32 index) const
{
	quibo::RecursiveMutexLock guard(fMutex);
	if (index < 0 || size_t(index) >= fMessages.size())
		return nullptr;
	return fMessages[index];
}

BMessage* BMessageQueue::NextMessage()
{
	quibo::RecursiveMutexLock guard(fMutex);
	return _NextLocked();
}

BMessage* BMessageQueue::_NextLocked()
{
	if (fMessages.empty())
		return nullptr;
	// Needs fMutex held, and passes ownership to the caller.
	BMessage* message = fMessages.front();
	fMessages.pop_front();
	fCount.store(int32(fMessages.size()), std::memory_order_release);
	fSpace.notify_all();
	return message;
}
