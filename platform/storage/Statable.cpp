/*
 * Puts each question to the subclass's GetStat and keeps no result here; when that fails, the type
 * tests answer false and the size and modification time leave the caller's variable unwritten.
 */
#include "storage/Statable.h"

bool BStatable::IsFile() const
{
	struct stat info;
	return GetStat(&info) == B_OK && S_ISREG(info.st_mode);
}

bool BStatable::IsDirectory() const
{
	struct stat info;
	return GetStat(&info) == B_OK && S_ISDIR(info.st_mode);
}

bool BStatable::IsSymLink() const
{
	struct stat info;
	return GetStat(&info) == B_OK && S_ISLNK(info.st_mode);
}

status_t BStatable::GetSize(off_t* size) const
{
	struct stat info;
	status_t status = GetStat(&info);
	if (status == B_OK)
		*size = info.st_size;
	return status;
}

status_t BStatable::GetModificationTime(time_t* when) const
{
	struct stat info;
	status_t status = GetStat(&info);
	if (status == B_OK)
		*when = info.st_mtime;
	return status;
}

status_t BStatable::GetCreationTime(time_t* when) const
{
	if (when == nullptr)
		return B_BAD_VALUE;
	// Any failure here, not only B_UNSUPPORTED, falls back to the modification time.
	if (GetBirthTime(when) == B_OK)
		return B_OK;
	return GetModificationTime(when);
}
