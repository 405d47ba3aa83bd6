// Counts what chosen threads allocate and read, for the tests that show the
// sound stream's thread allocates nothing and reads no file. Linking a
// binary that calls these replaces its global operator new and delete
// (malloc and free underneath) and interposes the C allocator (malloc,
// calloc, realloc, free, posix_memalign, aligned_alloc, memalign) and the
// reads (read, pread, pread64, readv) for the whole process, the media
// add-on and FFmpeg among it; the calls of threads that did not opt in go
// straight on. Reads count when they are of a regular file or a block
// device: the stream's own socket and wake-up descriptors are not files.
// glibc's calls inside itself (stdio's buffer reads) are not seen.
// Under the address and thread sanitizers, which own malloc themselves, the
// C side is left out: c_calls_counted() says so and those counts stay 0.
// Thread-safe.
#pragma once

#include "kernel/SupportDefs.h"

namespace quibo::testing
{

// From now on, what the calling thread allocates and reads is counted.
void count_allocations_of_this_thread();
// The calling thread is no longer counted.
void stop_counting_this_thread();

// The operator new calls counted so far, on every counted thread.
int64 counted_allocations();

// What the counted threads called so far, by kind.
struct CountedCalls {
	int64 cppNew = 0;       // operator new (also counted as the malloc beneath it)
	int64 cAllocations = 0; // malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign
	int64 frees = 0;        // free of a block (free(nullptr) is not counted)
	int64 fileReads = 0;    // read, pread, pread64, readv of a file
};
CountedCalls counted_calls();

// Whether this build counts the C allocations and the reads.
bool c_calls_counted();

} // namespace quibo::testing
