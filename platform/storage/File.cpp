/*
 * Opens regular files and passes reads, writes and seeks to the descriptor. The path and ref forms
 * of SetTo build a BEntry and end in the entry form, which opens the node, checks its type and
 * only then stores descriptor, path and mode. Every later operation first returns the stored
 * status if that sequence did not succeed. System errors are returned as status codes in place of
 * the count or position.
 */
#include "storage/File.h"

#include "storage/Entry.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// Translates the open mode into open(2) flags. An access value other than write-only or read-write
// opens for reading.
int OpenFlags(uint32 mode)
{
	int flags = 0;
	switch (mode & B_ACCESS_MODE_MASK) {
	case B_WRITE_ONLY:
		flags = O_WRONLY;
		break;
	case B_READ_WRITE:
		flags = O_RDWR;
		break;
	default:
		flags = O_RDONLY;
		break;
	}
	if (mode & B_CREATE_FILE)
		flags |= O_CREAT;
	// O_EXCL is defined only together with O_CREAT, so B_FAIL_IF_EXISTS has no effect without
	// B_CREATE_FILE.
	if ((mode & B_FAIL_IF_EXISTS) && (mode & B_CREATE_FILE))
		flags |= O_EXCL;
	if (mode & B_ERASE_FILE)
		flags |= O_TRUNC;
	if (mode & B_OPEN_AT_END)
		flags |= O_APPEND;
	return flags;
}

} // namespace

BFile::BFile(const char* path, uint32 openMode)
{
	SetTo(path, openMode);
}

BFile::BFile(const entry_ref* ref, uint32 openMode)
{
	SetTo(ref, openMode);
}

BFile::BFile(const BEntry* entry, uint32 openMode)
{
	SetTo(entry, openMode);
}

status_t BFile::SetTo(const char* path, uint32 openMode)
{
	Unset();
	if (path == nullptr || path[0] == '\0')
		return fStatus = B_BAD_VALUE;
	BEntry entry(path);
	return SetTo(&entry, openMode);
}

status_t BFile::SetTo(const entry_ref* ref, uint32 openMode)
{
	Unset();
	if (ref == nullptr)
		return fStatus = B_BAD_VALUE;
	BEntry entry(ref);
	return SetTo(&entry, openMode);
}

status_t BFile::SetTo(const BEntry* entry, uint32 openMode)
{
	Unset();
	if (entry == nullptr)
		return fStatus = B_BAD_VALUE;
	if (entry->InitCheck() != B_OK)
		return fStatus = entry->InitCheck();
	int flags = OpenFlags(openMode);
	// Erasing waits until we know the node is a regular file.
	bool erase = flags & O_TRUNC;
	// O_TRUNC is held back until the type is checked. O_NONBLOCK keeps the open from waiting on a
	// FIFO's other end, O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC
	// keeps the descriptor out of programs started with exec. A new file gets mode 0666 less the
	// umask.
	int fd = open(entry->_FullPath().c_str(),
	              (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
	if (fd < 0)
		return fStatus = (errno == EEXIST ? B_FILE_EXISTS : status_from_errno(errno));
	struct stat info;
	status_t status = B_OK;
	if (fstat(fd, &info) != 0)
		// NOLINTNEXTLINE(bugprone-branch-clone): each failure reports its own errno
		status = status_from_errno(errno);
	else if (S_ISDIR(info.st_mode))
		status = B_IS_A_DIRECTORY;
	else if (!S_ISREG(info.st_mode))
		status = B_BAD_VALUE;
	else if (erase && ftruncate(fd, 0) != 0)
		status = status_from_errno(errno);
	// The descriptor is not stored in the object yet, so it has to be closed here or it would
	// leak.
	if (status != B_OK) {
		close(fd);
		return fStatus = status;
	}
	// Non-blocking mode was wanted only for the open; the other status flags, such as O_APPEND,
	// are kept.
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	fDescriptor = fd;
	fPath = entry->_FullPath();
	fMode = openMode;
	return fStatus = B_OK;
}

// fMode outlives Unset, so the status has to be tested along with it.
bool BFile::IsReadable() const
{
	uint32 access = fMode & B_ACCESS_MODE_MASK;
	return fStatus == B_OK && (access == B_READ_ONLY || access == B_READ_WRITE);
}

bool BFile::IsWritable() const
{
	uint32 access = fMode & B_ACCESS_MODE_MASK;
	return fStatus == B_OK && (access == B_WRITE_ONLY || access == B_READ_WRITE);
}

// Retries when a signal interrupts the call before any data moved. The count may be smaller than
// size, and 0 means end of file.
ssize_t BFile::Read(void* buffer, size_t size)
{
	if (fStatus != B_OK)
		return fStatus;
	ssize_t result;
	do
		result = read(fDescriptor, buffer, size);
	while (result < 0 && errno == EINTR);
	return result < 0 ? status_from_errno(errno) : result;
}

ssize_t BFile::Write(const void* buffer, size_t size)
{
	if (fStatus != B_OK)
		return fStatus;
	ssize_t result;
	do
		result = write(fDescriptor, buffer, size);
	while (result < 0 && errno == EINTR);
	return result < 0 ? status_from_errno(errno) : result;
}

ssize_t BFile::ReadAt(off_t position, void* buffer, size_t size) const
{
	if (fStatus != B_OK)
		return fStatus;
	// pread leaves the file position alone, so this can be mixed with Read and Seek.
	ssize_t result = pread(fDescriptor, buffer, size, position);
	return result < 0 ? status_from_errno(errno) : result;
}

ssize_t BFile::WriteAt(off_t position, const void* buffer, size_t size)
{
	if (fStatus != B_OK)
		return fStatus;
	ssize_t result = pwrite(fDescriptor, buffer, size, position);
	return result < 0 ? status_from_errno(errno) : result;
}

off_t BFile::Seek(off_t position, int whence)
{
	if (fStatus != B_OK)
		return fStatus;
	off_t result = lseek(fDescriptor, position, whence);
	return result < 0 ? off_t(status_from_errno(errno)) : result;
}

off_t BFile::Position() const
{
	if (fStatus != B_OK)
		return fStatus;
	off_t result = lseek(fDescriptor, 0, SEEK_CUR);
	return result < 0 ? off_t(status_from_errno(errno)) : result;
}

// Shrinking cuts off the tail and growing fills with zeros. The file position does not move, so it
// can end up beyond the new end.
status_t BFile::SetSize(off_t size)
{
	if (fStatus != B_OK)
		return fStatus;
	return ftruncate(fDescriptor, size) == 0 ? B_OK : status_from_errno(errno);
}
