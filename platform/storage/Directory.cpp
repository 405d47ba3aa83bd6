/*
 * Wraps a BNode that must be a folder: both SetTo forms let BNode open the node, then drop it
 * again if it is anything else. A creation time set from outside takes precedence over the file
 * system's until the next SetTo clears it.
 */
#include "storage/Directory.h"

#include "storage/Entry.h"

#include <fcntl.h>
#include <sys/stat.h>

BDirectory::BDirectory(const char* path)
{
	SetTo(path);
}

BDirectory::BDirectory(const entry_ref* ref)
{
	SetTo(ref);
}

status_t BDirectory::SetTo(const char* path)
{
	fHasCreationTime = false;
	if (BNode::SetTo(path) != B_OK)
		return fStatus;
	if (!IsDirectory()) {
		// Unset also resets fStatus, so the specific error is assigned after it.
		Unset();
		return fStatus = B_NOT_A_DIRECTORY;
	}
	return B_OK;
}

status_t BDirectory::SetTo(const entry_ref* ref)
{
	fHasCreationTime = false;
	if (BNode::SetTo(ref) != B_OK)
		return fStatus;
	if (!IsDirectory()) {
		Unset();
		return fStatus = B_NOT_A_DIRECTORY;
	}
	return B_OK;
}

status_t BDirectory::GetEntry(BEntry* entry) const
{
	if (entry == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	// BEntry cannot name "/", so for the root folder this gives B_BAD_VALUE.
	return entry->SetTo(fPath.c_str());
}

bool BDirectory::Contains(const char* leaf) const
{
	if (fStatus != B_OK || leaf == nullptr || leaf[0] == '\0')
		return false;
	struct stat info;
	// Links are not followed, so a dangling link counts as contained.
	if (fDescriptor >= 0)
		return fstatat(fDescriptor, leaf, &info, AT_SYMLINK_NOFOLLOW) == 0;
	return lstat((fPath + "/" + leaf).c_str(), &info) == 0;
}

status_t BDirectory::GetBirthTime(time_t* when) const
{
	if (fStatus == B_OK && fHasCreationTime) {
		*when = fCreationTime;
		return B_OK;
	}
	return BNode::GetBirthTime(when);
}
