// BPath: an absolute path text. Made from a path (relative ones are taken
// against the current directory), an entry_ref or an entry; Append adds a
// relative leaf. The path is normalised only when asked to be, so it names
// what the caller named (a symbolic link stays a link).
// Value type, not thread-safe.
#pragma once

#include "kernel/Errors.h"
#include "storage/EntryRef.h"

#include <string>

class BEntry;

class BPath
{
public:
	BPath() = default;
	BPath(const char* path, const char* leaf = nullptr, bool normalize = false);
	explicit BPath(const entry_ref* ref);
	explicit BPath(const BEntry* entry);

	status_t SetTo(const char* path, const char* leaf = nullptr, bool normalize = false);
	status_t SetTo(const entry_ref* ref);
	status_t SetTo(const BEntry* entry);
	void Unset();
	status_t InitCheck() const { return fStatus; }

	// leaf must be relative; an empty or null leaf leaves the path as it is.
	status_t Append(const char* leaf, bool normalize = false);
	status_t GetParent(BPath* parent) const;

	// nullptr while the path is not initialised.
	const char* Path() const;
	const char* Leaf() const;

	bool operator==(const BPath& other) const;
	bool operator!=(const BPath& other) const { return !(*this == other); }

private:
	std::string fPath;
	status_t fStatus = B_NO_INIT;
};
