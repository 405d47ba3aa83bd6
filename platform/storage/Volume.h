// BVolume: one mounted file system, as the volume roster lists it.
//
// On a live system a volume is a line of /proc/self/mountinfo: persistent
// when a storage file system backs it (ext4, xfs, btrfs, vfat, ...), and
// only those support queries (a query walks the volume). Capacity comes
// from statvfs, the root's creation time from statx. Volumes of a test
// roster (see VolumeRoster.h) are folders that carry their own capacity
// and creation time. Value type, not thread-safe.
#pragma once

#include "kernel/Errors.h"

#include <string>
#include <sys/types.h>

class BDirectory;

class BVolume
{
public:
	BVolume() = default;
	// The mounted volume that holds the given device, as the roster lists it.
	explicit BVolume(dev_t device);

	status_t SetTo(dev_t device);
	void Unset();
	status_t InitCheck() const { return fStatus; }

	dev_t Device() const { return fDevice; }
	bool IsPersistent() const { return fPersistent; }
	bool KnowsQuery() const { return fKnowsQuery; }
	bool IsReadOnly() const { return fReadOnly; }
	off_t Capacity() const;
	off_t FreeBytes() const;
	status_t GetRootDirectory(BDirectory* directory) const;
	// name must hold B_FILE_NAME_LENGTH bytes: the mount point's leaf name
	// ("/" for the root file system).
	status_t GetName(char* name) const;

	bool operator==(const BVolume& other) const;
	bool operator!=(const BVolume& other) const { return !(*this == other); }

	// Platform internals: the roster fills volumes in.
	struct Description {
		std::string root;
		std::string fileSystem;
		dev_t device = 0;
		bool persistent = false;
		bool knowsQuery = false;
		bool readOnly = false;
		// A test volume states these instead of asking the file system.
		bool test = false;
		off_t capacity = 0;
		time_t creationTime = 0;
	};
	void _SetTo(const Description& description);
	const std::string& _RootPath() const { return fRoot; }

private:
	std::string fRoot;
	std::string fFileSystem;
	dev_t fDevice = 0;
	bool fPersistent = false;
	bool fKnowsQuery = false;
	bool fReadOnly = false;
	bool fTest = false;
	off_t fCapacity = 0;
	time_t fCreationTime = 0;
	status_t fStatus = B_NO_INIT;
};
