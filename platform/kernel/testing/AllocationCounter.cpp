/*
 * Tallies allocations and file reads by defining the allocator and read functions in the binary
 * itself and passing each call on to the C library. A thread-local flag decides whether a call
 * counts, while the counters are process-wide atomics that sum over the counted threads. They are
 * not reset, so a test compares the values before and after the work it measures. Where C calls
 * are counted, one operator new goes on through the malloc below and raises both sNew and
 * sAllocations.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>
#include <new>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

// The sanitizers replace malloc themselves; a second replacement would
// fight theirs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUIBO_COUNT_C_CALLS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
        __has_feature(memory_sanitizer)
#define QUIBO_COUNT_C_CALLS 0
#endif
#endif
#ifndef QUIBO_COUNT_C_CALLS
#define QUIBO_COUNT_C_CALLS 1
#endif

namespace
{

// Initial-exec: reading the flag inside malloc must never allocate (a
// dynamic TLS access may).
__attribute__((tls_model("initial-exec"))) thread_local bool tCounted = false;
std::atomic<int64> sNew{0};
std::atomic<int64> sAllocations{0};
std::atomic<int64> sFrees{0};
std::atomic<int64> sReads{0};

} // namespace

namespace quibo::testing
{

void count_allocations_of_this_thread()
{
	tCounted = true;
}

void stop_counting_this_thread()
{
	tCounted = false;
}

int64 counted_allocations()
{
	return sNew.load();
}

// The four counters are loaded one after another, so while counted threads run the result is not a
// picture of a single instant.
CountedCalls counted_calls()
{
	CountedCalls calls;
	calls.cppNew = sNew.load();
	calls.cAllocations = sAllocations.load();
	calls.frees = sFrees.load();
	calls.fileReads = sReads.load();
	return calls;
}

bool c_calls_counted()
{
	return QUIBO_COUNT_C_CALLS != 0;
}

} // namespace quibo::testing

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size)
{
	if (tCounted)
		sNew++;
	// malloc(0) may return null, which would look like exhaustion here, so a request for nothing
	// asks for one byte.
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

#if QUIBO_COUNT_C_CALLS
// The C allocator: glibc's own entry points underneath, so that nothing
// here needs dlsym (which itself allocates) to find it.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void __libc_free(void* memory);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace
{

// Relaxed order is enough: the counter is a plain tally and no other data is published through it.
void count_allocation()
{
	if (tCounted)
		sAllocations.fetch_add(1, std::memory_order_relaxed);
}

// The reads: the next definitions after this binary's, libc's.
template <typename Function>
Function next_function(std::atomic<Function>& slot, const char* name)
{
	// A null slot means not looked up yet. Two threads may both do the lookup, but they store the
	// same address, so the order does not matter.
	Function function = slot.load(std::memory_order_acquire);
	if (function == nullptr) {
		function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
		slot.store(function, std::memory_order_release);
	}
	return function;
}

using ReadFunction = ssize_t (*)(int, void*, size_t);
using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);
using ReadvFunction = ssize_t (*)(int, const iovec*, int);
std::atomic<ReadFunction> sRead{nullptr};
std::atomic<PreadFunction> sPread{nullptr};
std::atomic<PreadFunction> sPread64{nullptr};
std::atomic<ReadvFunction> sReadv{nullptr};

// Found before main, while one thread runs.
__attribute__((constructor)) void find_read_functions()
{
	// dlsym may allocate, so looking the functions up now keeps that out of a counted thread's
	// first read. A read made before this constructor runs still works, because next_function
	// fills an empty slot on demand.
	next_function(sRead, "read");
	next_function(sPread, "pread");
	next_function(sPread64, "pread64");
	next_function(sReadv, "readv");
}

void count_read(int fd)
{
	// The flag comes first so that threads not being counted do not pay for an fstat on each read.
	if (!tCounted)
		return;
	// A failing fstat sets errno (EBADF, say); restoring it leaves the caller with only what the
	// read itself reports. A descriptor that fstat refuses is not counted.
	int saved = errno;
	struct stat status;
	if (fstat(fd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)))
		sReads.fetch_add(1, std::memory_order_relaxed);
	errno = saved;
}

} // namespace

extern "C" {

void* malloc(size_t size) noexcept
{
	count_allocation();
	return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept
{
	count_allocation();
	return __libc_calloc(count, size);
}

void* realloc(void* memory, size_t size) noexcept
{
	// One call counts as one allocation, even when the block is resized in place; the release of
	// an old block is not added to sFrees.
	count_allocation();
	return __libc_realloc(memory, size);
}

void free(void* memory) noexcept
{
	if (memory != nullptr && tCounted)
		sFrees.fetch_add(1, std::memory_order_relaxed);
	__libc_free(memory);
}

void* memalign(size_t alignment, size_t size) noexcept
{
	count_allocation();
	return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept
{
	// Goes straight to glibc's entry point instead of through memalign above, which would count
	// the call twice.
	count_allocation();
	return __libc_memalign(alignment, size);
}

int posix_memalign(void** memory, size_t alignment, size_t size) noexcept
{
	count_allocation();
	// The alignment must be a power of two and a multiple of the pointer size. With 8-byte
	// pointers 16 passes, while 24 is refused since 24 & 23 is 16. Zero passes the first two
	// tests, so it needs its own.
	if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
		return EINVAL;
	// posix_memalign reports failure by its return value, so the errno that a failed
	// __libc_memalign sets is put back. *memory is written only on success.
	int saved = errno;
	void* block = __libc_memalign(alignment, size);
	errno = saved;
	if (block == nullptr)
		return ENOMEM;
	*memory = block;
	return 0;
}

ssize_t read(int fd, void* buffer, size_t size)
{
	// Counting comes before the call, so a read that fails or meets the end of the file counts
	// too.
	count_read(fd);
	return next_function(sRead, "read")(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset)
{
	count_read(fd);
	return next_function(sPread, "pread")(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset)
{
	count_read(fd);
	return next_function(sPread64, "pread64")(fd, buffer, size, offset);
}

ssize_t readv(int fd, const iovec* vector, int count)
{
	count_read(fd);
	return next_function(sReadv, "readv")(fd, vector, count);
}

} // extern "C"
#endif
