#include "DeferredPost.h"

#include "app/Message.h"

#include <chrono>

namespace
{

// A full queue is tried again this often, until the owner ends.
const bigtime_t kDeliveryTimeout = 100000;

} // namespace

DeferredPost::DeferredPost(const BMessenger& target, uint32 code, bigtime_t delay)
    : fTarget(target), fCode(code), fDelay(delay), fThread([this] { Loop(); })
{
}

DeferredPost::~DeferredPost()
{
	{
		quibo::MutexLock lock(fLock);
		fQuit = true;
	}
	fChanged.notify_all();
	fThread.join();
}

void DeferredPost::Arm()
{
	Arm(fDelay);
}

void DeferredPost::Arm(bigtime_t delay)
{
	{
		quibo::MutexLock lock(fLock);
		if (fArmed)
			return;
		fArmed = true;
		fArmedDelay = delay;
	}
	fChanged.notify_all();
}

void DeferredPost::Loop()
{
	quibo::MutexLock lock(fLock);
	for (;;) {
		lock.Wait(fChanged, [this]() REQUIRES(fLock) { return fArmed || fQuit; });
		auto due = std::chrono::steady_clock::now() + std::chrono::microseconds(fArmedDelay);
		if (lock.WaitUntil(fChanged, due, [this]() REQUIRES(fLock) { return fQuit; }))
			return;
		for (;;) {
			// Armed again from here on: a change made while the message is
			// on its way gets a message of its own.
			fArmed = false;
			lock.Unlock();
			BMessage message(fCode);
			status_t result = fTarget.SendMessage(&message, static_cast<BHandler*>(nullptr),
			                                      kDeliveryTimeout);
			lock.Lock();
			if (result != B_TIMED_OUT && result != B_WOULD_BLOCK)
				break;
			fArmed = true;
			if (fQuit)
				return;
		}
		if (fQuit)
			return;
	}
}
