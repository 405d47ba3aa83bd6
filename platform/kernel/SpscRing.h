// SpscRing: a ring of bytes between one thread that writes and one that
// reads, without a lock and without allocating once made (a real-time
// thread may be either side). The storage is allocated by the constructor.
//
// The producer either copies in (Write) or is handed a writable span it
// fills in place (WriteSpan, then Commit), so that a decoder writes its
// output straight into the ring. A span is contiguous: it may run past the
// ring's end into a spare tail of spanLimit bytes, which Commit moves to
// the ring's start. Write, WriteSpan, Commit and Writable belong to the
// producer, Read and Readable to the consumer; Reset only while neither
// runs. The two indices live on cache lines of their own, so neither side
// makes the other's line bounce.
#pragma once

#include "kernel/SupportDefs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace quibo
{

class SpscRing
{
public:
	explicit SpscRing(size_t capacity, size_t spanLimit = 0)
	    : fCapacity(capacity), fSpanLimit(std::min(spanLimit, capacity)),
	      fBytes(new uint8[capacity + fSpanLimit])
	{
	}

	size_t Capacity() const { return fCapacity; }
	size_t Readable() const
	{
		return size_t(fWritten.load(std::memory_order_acquire) -
		              fRead.load(std::memory_order_relaxed));
	}
	size_t Writable() const
	{
		return fCapacity - size_t(fWritten.load(std::memory_order_relaxed) -
		                          fRead.load(std::memory_order_acquire));
	}

	// Copies in at most size bytes; the bytes taken.
	size_t Write(const void* data, size_t size)
	{
		size = std::min(size, Writable());
		uint64 at = fWritten.load(std::memory_order_relaxed);
		CopyIn(static_cast<const uint8*>(data), size, at);
		fWritten.store(at + size, std::memory_order_release);
		return size;
	}

	// Room for size contiguous bytes at the write position, or nullptr when
	// fewer are writable or size exceeds the span limit. Nothing is visible
	// to the reader until Commit.
	uint8* WriteSpan(size_t size)
	{
		if (size > fSpanLimit || size > Writable())
			return nullptr;
		return fBytes.get() + size_t(fWritten.load(std::memory_order_relaxed) % fCapacity);
	}
	// Publishes the first size bytes of the span WriteSpan gave.
	void Commit(size_t size)
	{
		uint64 at = fWritten.load(std::memory_order_relaxed);
		size_t start = size_t(at % fCapacity);
		if (start + size > fCapacity)
			memcpy(fBytes.get(), fBytes.get() + fCapacity, start + size - fCapacity);
		fWritten.store(at + size, std::memory_order_release);
	}

	// Copies out at most size bytes; the bytes given.
	size_t Read(void* data, size_t size)
	{
		size = std::min(size, Readable());
		uint64 at = fRead.load(std::memory_order_relaxed);
		CopyOut(static_cast<uint8*>(data), size, at);
		fRead.store(at + size, std::memory_order_release);
		return size;
	}

	void Reset()
	{
		fWritten.store(0);
		fRead.store(0);
	}

	SpscRing(const SpscRing&) = delete;
	SpscRing& operator=(const SpscRing&) = delete;

private:
	void CopyIn(const uint8* data, size_t size, uint64 at)
	{
		size_t start = size_t(at % fCapacity), first = std::min(size, fCapacity - start);
		memcpy(fBytes.get() + start, data, first);
		memcpy(fBytes.get(), data + first, size - first);
	}
	void CopyOut(uint8* data, size_t size, uint64 at) const
	{
		size_t start = size_t(at % fCapacity), first = std::min(size, fCapacity - start);
		memcpy(data, fBytes.get() + start, first);
		memcpy(data + first, fBytes.get(), size - first);
	}

	static constexpr size_t kCacheLine = 64;

	const size_t fCapacity;
	const size_t fSpanLimit;
	std::unique_ptr<uint8[]> fBytes;
	alignas(kCacheLine) std::atomic<uint64> fWritten{0};
	// The ring's own alignment pads what follows fRead to a line.
	alignas(kCacheLine) std::atomic<uint64> fRead{0};
};

} // namespace quibo
