// BLocker: a named, recursive lock usable from any thread. The benaphore
// flag of the constructor is accepted and makes no difference here.
#pragma once

#include "kernel/SupportDefs.h"
#include "kernel/ThreadAnnotations.h"

#include <atomic>
#include <mutex>
#include <string>

class CAPABILITY("BLocker") BLocker
{
public:
	BLocker();
	explicit BLocker(const char* name);
	BLocker(bool benaphoreStyle);
	BLocker(const char* name, bool benaphoreStyle);
	~BLocker();

	bool Lock() ACQUIRE();
	status_t LockWithTimeout(bigtime_t timeout);
	void Unlock() RELEASE();
	bool IsLocked() const; // held by the calling thread
	int32 CountLocks() const;
	const char* Name() const { return fName.c_str(); }

private:
	std::string fName;
	std::recursive_timed_mutex fMutex;
	std::atomic<uint64> fOwner{0};
	int32 fCount = 0;
};

// Holds a BLocker (or anything with Lock/Unlock) for a scope. To the
// thread-safety analysis it holds the lock for the whole scope; a looper's
// Lock can fail (the looper has gone), which callers check with IsLocked.
template <typename Lockable>
class SCOPED_CAPABILITY BAutolock
{
public:
	explicit BAutolock(Lockable* lockable) ACQUIRE(lockable)
	    : fLockable(lockable), fLocked(lockable->Lock())
	{
	}
	explicit BAutolock(Lockable& lockable) ACQUIRE(lockable)
	    : fLockable(&lockable), fLocked(lockable.Lock())
	{
	}
	~BAutolock() RELEASE()
	{
		if (fLocked)
			fLockable->Unlock();
	}
	bool IsLocked() const { return fLocked; }

	BAutolock(const BAutolock&) = delete;
	BAutolock& operator=(const BAutolock&) = delete;

private:
	Lockable* fLockable;
	bool fLocked;
};
