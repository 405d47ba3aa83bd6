// BDirectory: an open directory (a BNode that is a folder). Volumes hand
// out their root directory as one. Not thread-safe.
#pragma once

#include "storage/Node.h"

class BEntry;

class BDirectory : public BNode
{
public:
	BDirectory() = default;
	explicit BDirectory(const char* path);
	explicit BDirectory(const entry_ref* ref);

	status_t SetTo(const char* path);
	status_t SetTo(const entry_ref* ref);
	status_t GetEntry(BEntry* entry) const;
	bool Contains(const char* leaf) const;

	// Platform internals: a volume of the test roster gives its root the
	// creation time that the roster lists for it.
	void _SetCreationTime(time_t when)
	{
		fCreationTime = when;
		fHasCreationTime = true;
	}

protected:
	status_t GetBirthTime(time_t* when) const override;

private:
	time_t fCreationTime = 0;
	bool fHasCreationTime = false;
};
