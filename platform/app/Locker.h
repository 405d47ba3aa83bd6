// BLocker: a named, recursive lock usable from any thread. The benaphore
// flag of the constructor is accepted and makes no difference here.
#pragma once

#include "kernel/SupportDefs.h"

#include <atomic>
#include <mutex>
#include <string>

class BLocker {
public:
	BLocker();
	explicit BLocker(const char* name);
	BLocker(bool benaphoreStyle);
	BLocker(const char* name, bool benaphoreStyle);
	~BLocker();

	bool Lock();
	status_t LockWithTimeout(bigtime_t timeout);
	void Unlock();
	bool IsLocked() const; // held by the calling thread
	int32 CountLocks() const;
	const char* Name() const { return fName.c_str(); }

private:
	std::string fName;
	std::recursive_timed_mutex fMutex;
	std::atomic<uint64> fOwner{0};
	int32 fCount = 0;
};

// Holds a BLocker (or anything with Lock/Unlock) for a scope.
template <typename Lockable>
class BAutolock {
public:
	explicit BAutolock(Lockable* lockable) : fLockable(lockable), fLocked(lockable->Lock()) {}
	explicit BAutolock(Lockable& lockable) : BAutolock(&lockable) {}
	~BAutolock()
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
