// RecursiveMutex: the thread that holds it may take it again and must give
// up every level before another thread gets it; a RecursiveMutexLock's wait
// lets another thread take the lock meanwhile. Every wait is bounded.

#include "kernel/Mutex.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace
{

using namespace std::chrono_literals;

bool TakenByAnotherThread(quibo::RecursiveMutex& mutex)
{
	bool taken = false;
	std::thread other([&] {
		if (mutex.try_lock()) {
			taken = true;
			mutex.unlock();
		}
	});
	other.join();
	return taken;
}

// The caller holds the mutex: this takes it again, as a function called
// with it held does.
bool TakenByAnotherWhileHeldTwice(quibo::RecursiveMutex& mutex)
{
	quibo::RecursiveMutexLock again(mutex);
	return TakenByAnotherThread(mutex);
}

TEST(RecursiveMutex, TheOwnerTakesItAgainAndOthersWaitForEveryLevel)
{
	quibo::RecursiveMutex mutex;
	{
		quibo::RecursiveMutexLock guard(mutex);
		EXPECT_FALSE(TakenByAnotherWhileHeldTwice(mutex));
		EXPECT_FALSE(TakenByAnotherThread(mutex)) << "one level is still held";
	}
	EXPECT_TRUE(TakenByAnotherThread(mutex));
}

TEST(RecursiveMutex, AWaitGivesTheLockUpUntilItIsWoken)
{
	quibo::RecursiveMutex mutex;
	std::condition_variable_any changed;
	bool ready = false; // guarded by mutex
	std::atomic<bool> setterRan{false};
	quibo::RecursiveMutexLock guard(mutex);
	std::thread setter([&] {
		quibo::RecursiveMutexLock other(mutex);
		ready = true;
		setterRan = true;
		changed.notify_all();
	});
	// The watchdog: a wait that kept the lock would time out here.
	EXPECT_TRUE(guard.WaitFor(changed, 20s, [&] { return ready; }));
	EXPECT_TRUE(setterRan.load());
	guard.Unlock();
	setter.join();
}

} // namespace
