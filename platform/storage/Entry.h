// BEntry: one named place in the file system, which may or may not hold a
// file. It is kept as its directory (by absolute path, device and inode)
// and its leaf name; following a symbolic link is asked for at
// construction. An entry from an entry_ref initialises only while the ref's
// directory path still leads to the ref's directory inode, so a ref never
// silently names a different file after a folder was moved or replaced.
// Not thread-safe; one thread uses an entry at a time.
#pragma once

#include "storage/EntryRef.h"
#include "storage/Statable.h"

#include <string>

class BPath;

class BEntry : public BStatable
{
public:
	BEntry() = default;
	explicit BEntry(const entry_ref* ref, bool traverse = false);
	explicit BEntry(const char* path, bool traverse = false);

	status_t SetTo(const entry_ref* ref, bool traverse = false);
	status_t SetTo(const char* path, bool traverse = false);
	void Unset();
	status_t InitCheck() const { return fStatus; }

	bool Exists() const;
	status_t GetRef(entry_ref* ref) const;
	status_t GetPath(BPath* path) const;
	status_t GetParent(BEntry* parent) const;
	// name must hold B_FILE_NAME_LENGTH bytes.
	status_t GetName(char* name) const;
	const char* Name() const { return fStatus == B_OK ? fName.c_str() : nullptr; }

	status_t GetStat(struct stat* info) const override;

	// Platform internals: the absolute path of the entry.
	const std::string& _FullPath() const { return fFullPath; }

protected:
	status_t GetBirthTime(time_t* when) const override;

private:
	status_t SetToParts(const std::string& directory, const std::string& leaf, bool traverse,
	                    int depth);
	status_t SetToResolved(const std::string& canonical, const struct stat& info,
	                       const std::string& leaf, bool traverse, int depth);

	std::string fDirectory; // absolute, without symbolic links
	std::string fName;
	std::string fFullPath;
	int64 fDevice = -1;
	int64 fDirectoryInode = -1;
	status_t fStatus = B_NO_INIT;
};
