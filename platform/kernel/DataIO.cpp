/*
 * Reads and writes memory at one shared position, so reading back a write needs a Seek first.
 */
#include "kernel/DataIO.h"

#include <cstring>

ssize_t BMallocIO::Read(void* buffer, size_t size)
{
	if (fPosition >= fData.size())
		return 0;
	size_t count = std::min(size, fData.size() - fPosition);
	memcpy(buffer, fData.data() + fPosition, count);
	fPosition += count;
	return ssize_t(count);
}

ssize_t BMallocIO::Write(const void* buffer, size_t size)
{
	// Zero-fills a gap left by Seek; the subtraction below would otherwise wrap.
	if (fPosition > fData.size())
		fData.resize(fPosition);
	size_t overlap = std::min(size, fData.size() - fPosition);
	fData.replace(fPosition, overlap, static_cast<const char*>(buffer), size);
	fPosition += size;
	return ssize_t(size);
}
