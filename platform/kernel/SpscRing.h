// SpscRing: a ring of bytes between one thread that writes and one that
// reads, without a lock and without allocating once made (a real-time
// thread may be either side). The storage is allocated by the constructor.
//
// Write and Writable belong to the producer, Read and Readable to the
// consumer; Reset only while neither runs.
#pragma once

#include "kernel/SupportDefs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace quibo
{

class SpscRing
{
public:
	explicit SpscRing(size_t capacity) : fCapacity(capacity), fBytes(new uint8[capacity]) {}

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

	const size_t fCapacity;
	std::unique_ptr<uint8[]> fBytes;
	std::atomic<uint64> fWritten{0};
	std::atomic<uint64> fRead{0};
};

} // namespace quibo
