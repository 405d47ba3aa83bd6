// Byte streams: what messages flatten to and unflatten from.
#pragma once

#include "kernel/SupportDefs.h"

#include <string>

class BDataIO
{
public:
	virtual ~BDataIO() = default;
	// Both return the bytes moved, or a negative status.
	virtual ssize_t Read(void* buffer, size_t size) = 0;
	virtual ssize_t Write(const void* buffer, size_t size) = 0;
};

// A stream over a growable buffer in memory.
class BMallocIO : public BDataIO
{
public:
	ssize_t Read(void* buffer, size_t size) override;
	ssize_t Write(const void* buffer, size_t size) override;

	const char* Buffer() const { return fData.data(); }
	size_t BufferLength() const { return fData.size(); }
	void Seek(size_t position) { fPosition = position; }

private:
	std::string fData;
	size_t fPosition = 0;
};
