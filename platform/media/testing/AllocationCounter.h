// Counts what chosen threads allocate with operator new, for the tests that
// show the sound stream's thread allocates nothing. Linking a binary that
// calls these replaces its global operator new and delete (malloc and free
// underneath). Thread-safe.
#pragma once

#include "kernel/SupportDefs.h"

namespace quibo::testing
{

// From now on, what the calling thread allocates is counted.
void count_allocations_of_this_thread();
// The allocations counted so far, on every counted thread.
int64 counted_allocations();

} // namespace quibo::testing
