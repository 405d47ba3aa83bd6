// quibo::Mutex: a std::mutex the thread-safety analysis knows as a lock
// (libstdc++'s carries no annotations), with MutexLock holding it for a scope
// and waiting on a std::condition_variable. Owned by its object; usable from
// any thread.
#pragma once

#include "kernel/ThreadAnnotations.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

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

	// With a predicate, as the condition variable's own: returns it. Give
	// the predicate REQUIRES(the mutex) when it reads what the mutex guards;
	// it is called with the mutex held.
	template <typename Rep, typename Period, typename Predicate>
	bool WaitFor(std::condition_variable& condition, const std::chrono::duration<Rep, Period>& time,
	             Predicate predicate)
	{
		return condition.wait_for(fLock, time, std::move(predicate));
	}
	template <typename Clock, typename Duration, typename Predicate>
	bool WaitUntil(std::condition_variable& condition,
	               const std::chrono::time_point<Clock, Duration>& deadline, Predicate predicate)
	{
		return condition.wait_until(fLock, deadline, std::move(predicate));
	}
	template <typename Predicate>
	void Wait(std::condition_variable& condition, Predicate predicate)
	{
		condition.wait(fLock, std::move(predicate));
	}

private:
	std::unique_lock<std::mutex> fLock;
};

} // namespace quibo
