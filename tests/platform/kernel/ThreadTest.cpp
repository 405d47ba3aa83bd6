/*
 * Checks the thread and clock calls of the kernel kit: a spawned thread stays suspended until it
 * is resumed, a resume ends a suspend or a snooze, and threads are found by id and name. Each
 * thread function works on locals of its test through a pointer or a capture, so the test must
 * wait for or join the thread before it returns. Elapsed times come from quibo::real_time(),
 * because system_time() can be redirected, as the last test does.
 */
#include "AllocationCounter.h"
#include "kernel/OS.h"
#include "kernel/RealTime.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace
{

// Shared by the tests that run CountRun, so a test that checks it must zero it first.
std::atomic<int> sRuns{0};

int32 CountRun(void* data)
{
	sRuns++;
	return *static_cast<int32*>(data);
}

TEST(Thread, SpawnedThreadWaitsForResumeAndReturnsItsValue)
{
	sRuns = 0;
	int32 value = 42;
	thread_id thread = spawn_thread(CountRun, "counter", B_NORMAL_PRIORITY, &value);
	ASSERT_GT(thread, 0);
	// Gives a thread that wrongly started at once 20 ms to raise the counter; without this the
	// zero could be luck.
	snooze(20000);
	EXPECT_EQ(sRuns, 0) << "a spawned thread starts suspended";
	EXPECT_EQ(resume_thread(thread), B_OK);
	status_t exitValue = 0;
	EXPECT_EQ(wait_for_thread(thread, &exitValue), B_OK);
	EXPECT_EQ(exitValue, 42);
	EXPECT_EQ(sRuns, 1);
	// The first wait used up the id, so a second wait and a resume both fail.
	EXPECT_EQ(wait_for_thread(thread, &exitValue), B_BAD_THREAD_ID);
	EXPECT_EQ(resume_thread(thread), B_BAD_THREAD_ID);
}

struct Sleeper {
	std::atomic<thread_id> id{-1};
	std::atomic<bool> passDone{false};
	std::atomic<bool> woken{false};
};

int32 SuspendAfterPass(void* data)
{
	auto* sleeper = static_cast<Sleeper*>(data);
	// Stored before passDone, so a test that has seen passDone can read the id.
	sleeper->id = find_thread(nullptr);
	sleeper->passDone = true;
	// The resume below arrives before this suspend; it must still end it.
	snooze(50000);
	suspend_thread(find_thread(nullptr));
	sleeper->woken = true;
	return 0;
}

TEST(Thread, ResumeWhileRunningEndsTheNextSuspend)
{
	Sleeper sleeper;
	thread_id thread = spawn_thread(SuspendAfterPass, "sleeper", B_NORMAL_PRIORITY, &sleeper);
	resume_thread(thread);
	bigtime_t deadline = quibo::real_time() + 5000000;
	while (!sleeper.passDone && quibo::real_time() < deadline)
		snooze(1000);
	EXPECT_EQ(sleeper.id, thread) << "find_thread(nullptr) names the spawned thread";
	// Both calls should land inside the sleeper's 50 ms snooze, as passDone is polled every 1 ms.
	// Nothing resumes the thread later, so a lost resume would leave the wait below hanging.
	suspend_thread(thread);
	resume_thread(thread);
	EXPECT_EQ(wait_for_thread(thread, nullptr), B_OK);
	EXPECT_TRUE(sleeper.woken);
}

int32 SnoozeLong(void* data)
{
	bigtime_t start = quibo::real_time();
	snooze_until(system_time() + 10000000, B_SYSTEM_TIMEBASE);
	*static_cast<bigtime_t*>(data) = quibo::real_time() - start;
	return 0;
}

TEST(Thread, ResumeEndsSnoozeUntil)
{
	bigtime_t slept = -1;
	thread_id thread = spawn_thread(SnoozeLong, "snoozer", B_NORMAL_PRIORITY, &slept);
	resume_thread(thread);
	// Lets the thread enter its 10 s snooze. Woken after about 30 ms, it reports roughly 30000,
	// far below the 5000000 limit; -1 would mean it never reported.
	snooze(30000);
	resume_thread(thread);
	wait_for_thread(thread, nullptr);
	EXPECT_GE(slept, 0);
	EXPECT_LT(slept, 5000000);
}

TEST(Thread, SnoozeUntilReturnsAtTheTime)
{
	bigtime_t start = quibo::real_time();
	EXPECT_EQ(snooze_until(system_time() + 20000, B_SYSTEM_TIMEBASE), B_OK);
	// Allows 1 ms less than the 20 ms asked for.
	EXPECT_GE(quibo::real_time() - start, 19000);
}

TEST(Thread, FindThreadKnowsEveryThreadAndNames)
{
	thread_id self = find_thread(nullptr);
	EXPECT_GT(self, 0);
	EXPECT_EQ(find_thread(nullptr), self);
	int32 value = 0;
	thread_id thread = spawn_thread(CountRun, "named one", B_LOW_PRIORITY, &value);
	EXPECT_EQ(find_thread("named one"), thread);
	EXPECT_EQ(rename_thread(thread, "renamed"), B_OK);
	EXPECT_EQ(find_thread("renamed"), thread);
	resume_thread(thread);
	wait_for_thread(thread, nullptr);
	EXPECT_EQ(find_thread("no such thread"), B_NAME_NOT_FOUND);
}

// A thread made elsewhere (an audio callback, say) is known by id, can be
// woken, and pays no allocation for sleeping or suspending.
TEST(Thread, ForeignThreadIsWokenWithoutAllocating)
{
	std::atomic<thread_id> id{-1};
	std::atomic<long> allocations{-1};
	std::atomic<bool> woken{false};
	std::thread foreign([&] {
		quibo::testing::count_allocations_of_this_thread();
		quibo::testing::CountedCalls before = quibo::testing::counted_calls();
		id = find_thread(nullptr);
		snooze_until(system_time() + 1000, B_SYSTEM_TIMEBASE);
		suspend_thread(find_thread(nullptr));
		quibo::testing::CountedCalls after = quibo::testing::counted_calls();
		quibo::testing::stop_counting_this_thread();
		// Read after counting stops. One operator new would add two here, itself and its malloc,
		// so only zero passes.
		allocations = long(after.cppNew - before.cppNew + after.cAllocations - before.cAllocations);
		woken = true;
	});
	bigtime_t deadline = quibo::real_time() + 5000000;
	while (id < 0 && quibo::real_time() < deadline)
		snooze(1000);
	EXPECT_GT(id, 0);
	// Leaves time for the 1 ms snooze to end and the suspend to begin, so the resume meets a
	// suspended thread.
	snooze(20000);
	EXPECT_EQ(resume_thread(id), B_OK);
	foreign.join();
	EXPECT_TRUE(woken);
	EXPECT_EQ(allocations, 0);
	EXPECT_EQ(resume_thread(id), B_BAD_THREAD_ID) << "an ended thread is forgotten";
}

bigtime_t sFakeNow = 0;
bigtime_t FakeClock()
{
	return sFakeNow;
}

TEST(Thread, SystemTimeReadsAnInstalledClock)
{
	bigtime_t real = system_time();
	sFakeNow = 60000000;
	set_system_time_source(FakeClock);
	EXPECT_EQ(system_time(), 60000000);
	// Null brings back the real clock, which later tests in this process need.
	set_system_time_source(nullptr);
	EXPECT_GE(system_time(), real);
}

} // namespace
