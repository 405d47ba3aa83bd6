// TestClock: for tests, a clock that system_time() reads while the object
// lives, which moves only when the test says. It starts at the real time.
// Advance wakes the threads sleeping in snooze_until, so that a deadline
// the clock has passed takes effect at once: "hides after 5 s" runs in
// microseconds. One at a time per process; any thread may read it.
#pragma once

#include "kernel/OS.h"

#include <atomic>

class TestClock
{
public:
	TestClock()
	{
		sNow = system_time();
		set_system_time_source(Now);
	}
	~TestClock()
	{
		set_system_time_source(nullptr);
		system_time_changed();
	}
	TestClock(const TestClock&) = delete;
	TestClock& operator=(const TestClock&) = delete;

	void Advance(bigtime_t delta)
	{
		sNow += delta;
		system_time_changed();
	}

private:
	static bigtime_t Now() { return sNow.load(); }
	static inline std::atomic<bigtime_t> sNow{0};
};
