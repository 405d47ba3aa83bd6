// BFile: a regular file opened with one of the open modes of
// StorageDefs.h, readable and writable as a BDataIO (messages flatten into
// and unflatten from it). Only regular files open: a directory gives
// B_IS_A_DIRECTORY, a FIFO or device B_BAD_VALUE, so nothing blocks.
//
// For a save that must never leave a half-written file, write a temporary
// file in the same folder, Sync() it, and rename it over the old one.
// Not thread-safe; one thread uses a file at a time.
#pragma once

#include "kernel/DataIO.h"
#include "storage/Node.h"

class BFile : public BNode, public BDataIO
{
public:
	BFile() = default;
	BFile(const char* path, uint32 openMode);
	BFile(const entry_ref* ref, uint32 openMode);
	BFile(const BEntry* entry, uint32 openMode);

	status_t SetTo(const char* path, uint32 openMode);
	status_t SetTo(const entry_ref* ref, uint32 openMode);
	status_t SetTo(const BEntry* entry, uint32 openMode);

	bool IsReadable() const;
	bool IsWritable() const;

	ssize_t Read(void* buffer, size_t size) override;
	ssize_t Write(const void* buffer, size_t size) override;
	ssize_t ReadAt(off_t position, void* buffer, size_t size) const;
	ssize_t WriteAt(off_t position, const void* buffer, size_t size);
	// whence is SEEK_SET, SEEK_CUR or SEEK_END; the new position or an error.
	off_t Seek(off_t position, int whence);
	off_t Position() const;
	status_t SetSize(off_t size);

private:
	uint32 fMode = 0;
};
