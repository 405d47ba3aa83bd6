// quibo::Mutex: a std::mutex the thread-safety analysis knows as a lock
// (libstdc++'s carries no annotations), with MutexLock holding it for a scope
// and waiting on a std::condition_variable. Owned by its object; usable from
// any thread.
#pragma once

#include "kernel/ThreadAnnotations.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quibo
{

class CAPABILITY("mutex") Mutex
{
public:
	Mutex() = default;
	Mutex(const Mutex&) = delete;
	Mutex& operator=(const Mutex&) = delete;

	// The attributes state what these do; the std::mutex they call into is
	// invisible to the analysis, so it is not asked to check their bodies.
	void lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS { fMutex.lock(); }
	void unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { fMutex.unlock(); }
	bool try_lock() TRY_ACQUIRE(true) NO_THREAD_SAFETY_ANALYSIS { return fMutex.try_lock(); }

private:
	friend class MutexLock;
	std::mutex fMutex;
};

// Holds a Mutex from construction to destruction. Unlock/Lock let a scope
// drop it for a call that must run unlocked; the Wait functions release it
// while they sleep and hold it again when they return, as the condition
// variable does.
class SCOPED_CAPABILITY MutexLock
{
public:
	explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : fLock(mutex.fMutex) {}
	~MutexLock() RELEASE() {}
	MutexLock(const MutexLock&) = delete;
	MutexLock& operator=(const MutexLock&) = delete;

	void Unlock() RELEASE() { fLock.unlock(); }
	void Lock() ACQUIRE() { fLock.lock(); }

	void Wait(std::condition_variable& condition) { condition.wait(fLock); }
	// Returns false when the deadline passed first.
	template <typename Clock, typename Duration>
	bool WaitUntil(std::condition_variable& condition,
	               const std::chrono::time_point<Clock, Duration>& deadline)
	{
		return condition.wait_until(fLock, deadline) == std::cv_status::no_timeout;
	}
	template <typename Rep, typename Period>
	bool WaitFor(std::condition_variable& condition, const std::chrono::duration<Rep, Period>& time)
	{
		return condition.wait_for(fLock, time) == std::cv_status::no_timeout;
	}

private:
	std::unique_lock<std::mutex> fLock;
};

} // namespace quibo
