// BStatable: what BEntry and BNode can say about the node they stand on.
// The subclass says how to reach the node (a path or an open descriptor).
// Not thread-safe; one thread uses an object at a time.
#pragma once

#include "kernel/Errors.h"

#include <ctime>
#include <sys/stat.h>

class BStatable
{
public:
	virtual ~BStatable() = default;

	virtual status_t GetStat(struct stat* info) const = 0;

	bool IsFile() const;
	bool IsDirectory() const;
	bool IsSymLink() const;

	status_t GetSize(off_t* size) const;
	status_t GetModificationTime(time_t* when) const;
	// The birth time where the filesystem records one (statx), else the
	// modification time.
	status_t GetCreationTime(time_t* when) const;

protected:
	// The birth time in seconds; B_UNSUPPORTED when the node has none.
	virtual status_t GetBirthTime(time_t* when) const = 0;
};
