// quibo::Mutex: a std::mutex the thread-safety analysis knows as a lock
// (libstdc++'s carries no annotations), with MutexLock holding it for a scope
// and waiting on a std::condition_variable. quibo::RecursiveMutex is the
// same over a std::recursive_mutex, for a lock whose public operations may
// be called by a thread that holds it already (a queue that a caller locks
// to search and edit); RecursiveMutexLock waits on a
// std::condition_variable_any, which gives up one level of the lock while
// it sleeps. The analysis does not know a lock may be taken twice: a
// function takes one at most once, and helpers called with it held are
// REQUIRES(it). Owned by their object; usable from any thread.
#pragma once

#include "kernel/ThreadAnnotations.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace quibo
{

template <typename Native>
class CAPABILITY("mutex") BasicMutex
{
public:
	using NativeType = Native;

	BasicMutex() = default;
	BasicMutex(const BasicMutex&) = delete;
	BasicMutex& operator=(const BasicMutex&) = delete;

	// The attributes state what these do; the std mutex they call into is
	// invisible to the analysis, so it is not asked to check their bodies.
	void lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS { fMutex.lock(); }
	void unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { fMutex.unlock(); }
	bool try_lock() TRY_ACQUIRE(true) NO_THREAD_SAFETY_ANALYSIS { return fMutex.try_lock(); }

	// For the scoped lock below.
	Native& _Native() { return fMutex; }

private:
	Native fMutex;
};

using Mutex = BasicMutex<std::mutex>;
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds a mutex from construction to destruction. Unlock/Lock let a scope
// drop it for a call that must run unlocked; the Wait functions release it
// while they sleep and hold it again when they return, as the condition
// variable does.
template <typename MutexType, typename Condition>
class SCOPED_CAPABILITY BasicMutexLock
{
public:
	explicit BasicMutexLock(MutexType& mutex) ACQUIRE(mutex) : fLock(mutex._Native()) {}
	~BasicMutexLock() RELEASE() {}
	BasicMutexLock(const BasicMutexLock&) = delete;
	BasicMutexLock& operator=(const BasicMutexLock&) = delete;

	void Unlock() RELEASE() { fLock.unlock(); }
	void Lock() ACQUIRE() { fLock.lock(); }

	void Wait(Condition& condition) { condition.wait(fLock); }
	// Returns false when the deadline passed first.
	template <typename Clock, typename Duration>
	bool WaitUntil(Condition& condition, const std::chrono::time_point<Clock, Duration>& deadline)
	{
		return condition.wait_until(fLock, deadline) == std::cv_status::no_timeout;
	}
	template <typename Rep, typename Period>
	bool WaitFor(Condition& condition, const std::chrono::duration<Rep, Period>& time)
	{
		return condition.wait_for(fLock, time) == std::cv_status::no_timeout;
	}

	// With a predicate, as the condition variable's own: returns it. Give
	// the predicate REQUIRES(the mutex) when it reads what the mutex guards;
	// it is called with the mutex held.
	template <typename Rep, typename Period, typename Predicate>
	bool WaitFor(Condition& condition, const std::chrono::duration<Rep, Period>& time,
	             Predicate predicate)
	{
		return condition.wait_for(fLock, time, std::move(predicate));
	}
	template <typename Clock, typename Duration, typename Predicate>
	bool WaitUntil(Condition& condition, const std::chrono::time_point<Clock, Duration>& deadline,
	               Predicate predicate)
	{
		return condition.wait_until(fLock, deadline, std::move(predicate));
	}
	template <typename Predicate>
	void Wait(Condition& condition, Predicate predicate)
	{
		condition.wait(fLock, std::move(predicate));
	}

private:
	std::unique_lock<typename MutexType::NativeType> fLock;
};

using MutexLock = BasicMutexLock<Mutex, std::condition_variable>;
using RecursiveMutexLock = BasicMutexLock<RecursiveMutex, std::condition_variable_any>;

} // namespace quibo
