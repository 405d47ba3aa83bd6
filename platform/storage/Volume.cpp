/*
 * Looks a device up in a fresh roster list and copies the matching description into the object.
 * Capacity and free space are then asked of the file system on each call, except where a test
 * volume's stated capacity replaces or caps them.
 */
#include "storage/Volume.h"

#include "storage/Directory.h"
#include "storage/StorageDefs.h"
#include "storage/VolumeRoster.h"

#include <cstring>
#include <sys/statvfs.h>

BVolume::BVolume(dev_t device)
{
	SetTo(device);
}

status_t BVolume::SetTo(dev_t device)
{
	Unset();
	// The first match wins: test folders on one file system share a device number, so only the
	// earliest listed is found by it.
	for (const Description& description : BVolumeRoster::_ListVolumes()) {
		if (description.device == device) {
			_SetTo(description);
			return B_OK;
		}
	}
	return fStatus = B_BAD_VALUE;
}

void BVolume::Unset()
{
	*this = BVolume();
}

void BVolume::_SetTo(const Description& description)
{
	fRoot = description.root;
	fFileSystem = description.fileSystem;
	fDevice = description.device;
	fPersistent = description.persistent;
	fKnowsQuery = description.knowsQuery;
	fReadOnly = description.readOnly;
	fTest = description.test;
	fCapacity = description.capacity;
	fCreationTime = description.creationTime;
	fStatus = B_OK;
}

off_t BVolume::Capacity() const
{
	if (fStatus != B_OK)
		return fStatus;
	if (fTest)
		return fCapacity;
	struct statvfs info;
	if (statvfs(fRoot.c_str(), &info) != 0)
		return B_ERROR;
	return off_t(info.f_blocks) * off_t(info.f_frsize);
}

off_t BVolume::FreeBytes() const
{
	if (fStatus != B_OK)
		return fStatus;
	struct statvfs info;
	if (statvfs(fRoot.c_str(), &info) != 0)
		return B_ERROR;
	// f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
	off_t free = off_t(info.f_bavail) * off_t(info.f_frsize);
	return fTest && free > fCapacity ? fCapacity : free;
}

status_t BVolume::GetRootDirectory(BDirectory* directory) const
{
	if (directory == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	status_t status = directory->SetTo(fRoot.c_str());
	if (status == B_OK && fTest)
		directory->_SetCreationTime(fCreationTime);
	return status;
}

status_t BVolume::GetName(char* name) const
{
	if (name == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	size_t slash = fRoot.rfind('/');
	std::string leaf = fRoot == "/" ? "/" : fRoot.substr(slash + 1);
	// Cut to 255 bytes so that the name and its NUL fit the caller's buffer; "/mnt/music" gives
	// "music".
	leaf.resize(std::min(leaf.size(), size_t(B_FILE_NAME_LENGTH - 1)));
	memcpy(name, leaf.c_str(), leaf.size() + 1);
	return B_OK;
}

bool BVolume::operator==(const BVolume& other) const
{
	// The root is compared too, since test volumes can share a device.
	return fStatus == other.fStatus && fDevice == other.fDevice && fRoot == other.fRoot;
}
