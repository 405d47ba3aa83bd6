#include "app/Locker.h"

#include "kernel/OS.h"

#include <chrono>

// The functions that take and give up the lock call into a std mutex, which
// the thread-safety analysis cannot see: their declarations state what they
// do, and their bodies are not checked.

BLocker::BLocker() : BLocker(nullptr, true) {}

BLocker::BLocker(const char* name) : BLocker(name, true) {}

BLocker::BLocker(bool benaphoreStyle) : BLocker(nullptr, benaphoreStyle) {}

BLocker::BLocker(const char* name, bool /*benaphoreStyle*/) : fName(name ? name : "some BLocker") {}

BLocker::~BLocker() = default;

bool BLocker::Lock() NO_THREAD_SAFETY_ANALYSIS
{
	fMutex.lock();
	fOwner = uint64(find_thread(nullptr));
	fCount++;
	return true;
}

status_t BLocker::LockWithTimeout(bigtime_t timeout)
{
	bool locked =
	        timeout == B_INFINITE_TIMEOUT
	                ? (fMutex.lock(), true)
	                : fMutex.try_lock_for(std::chrono::microseconds(timeout < 0 ? 0 : timeout));
	if (!locked)
		return timeout == 0 ? B_WOULD_BLOCK : B_TIMED_OUT;
	fOwner = uint64(find_thread(nullptr));
	fCount++;
	return B_OK;
}

void BLocker::Unlock() NO_THREAD_SAFETY_ANALYSIS
{
	if (!IsLocked())
		return; // unlocking a lock one does not hold is a caller's bug; ignore it
	if (--fCount == 0)
		fOwner = 0;
	fMutex.unlock();
}

bool BLocker::IsLocked() const
{
	return fOwner.load() == uint64(find_thread(nullptr));
}

int32 BLocker::CountLocks() const
{
	return IsLocked() ? fCount : 0;
}
