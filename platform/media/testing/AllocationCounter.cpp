/*
 * Replaces the global operator new and delete with malloc and free, and adds to one shared atomic
 * count when the allocating thread has set its own thread-local flag.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool tCounted = false;
std::atomic<int64> sCount{0};
} // namespace

namespace quibo::testing
{

void count_allocations_of_this_thread()
{
	tCounted = true;
}

int64 counted_allocations()
{
	return sCount.load();
}

} // namespace quibo::testing

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size)
{
	if (tCounted)
		sCount++;
	// malloc(0) may return null, which would be taken for exhausted memory here.
	if (void* memory = malloc(size ? size : 1))
		return memory;
	throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
	free(memory);
}

void operator delete(void* memory, size_t) noexcept
{
	free(memory);
}
#pragma GCC diagnostic pop
