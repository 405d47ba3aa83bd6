// Threads and the system clock.
//
// Threads made by spawn_thread start suspended; resume_thread starts them.
// suspend_thread(self) blocks until a resume_thread; a resume that arrives
// while the thread is running is remembered and ends its next
// suspend_thread(self) or snooze_until() at once, so a wake-up is never lost.
// suspend_thread() of another thread only marks it; the mark takes effect
// as the same wake-up protocol, which is all the callers need.
// Every function here is thread-safe.
#pragma once

#include "kernel/Errors.h"
#include "kernel/SupportDefs.h"

enum {
	B_LOW_PRIORITY = 5,
	B_NORMAL_PRIORITY = 10,
	B_DISPLAY_PRIORITY = 15,
	B_URGENT_DISPLAY_PRIORITY = 20,
	B_REAL_TIME_DISPLAY_PRIORITY = 100,
	B_URGENT_PRIORITY = 110,
	B_REAL_TIME_PRIORITY = 120
};

enum { B_SYSTEM_TIMEBASE = 0 };

constexpr int B_OS_NAME_LENGTH = 32;

using thread_func = int32 (*)(void*);

// Microseconds of CLOCK_MONOTONIC, or of the clock a test installed.
bigtime_t system_time();
// Tests replace the clock that system_time() reads; nullptr restores the
// real one. Sleeps (snooze, snooze_until, timeouts) always use real time.
void set_system_time_source(bigtime_t (*source)());
// Tests call this after moving the clock they installed: every thread in
// snooze_until measures its sleep again, so a deadline the clock has passed
// ends the sleep at once.
void system_time_changed();

status_t snooze(bigtime_t microseconds);
status_t snooze_until(bigtime_t time, int timebase);

thread_id spawn_thread(thread_func function, const char* name, int32 priority, void* data);
status_t resume_thread(thread_id thread);
status_t suspend_thread(thread_id thread);
status_t wait_for_thread(thread_id thread, status_t* exitValue);
status_t rename_thread(thread_id thread, const char* name);
// The calling thread's id when name is null (any thread, spawned or not).
thread_id find_thread(const char* name);
