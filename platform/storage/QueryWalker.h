// Platform internal: the walk of one volume that BQuery runs. Directories
// are read with readdir (d_type says what an entry is), opened relative to
// their parent (openat, never following a link) and left when they belong
// to another device; an entry is stat'ed or opened only when the predicate
// asks about its size, time or attributes. Folders that cannot be read are
// passed over. Not thread-safe.
#pragma once

#include "storage/EntryRef.h"
#include "storage/QueryPredicate.h"

#include <dirent.h>
#include <string>
#include <vector>

namespace quibo
{

class QueryWalker
{
public:
	QueryWalker(std::unique_ptr<QueryPredicate> predicate, const std::string& root);
	~QueryWalker();
	QueryWalker(const QueryWalker&) = delete;
	QueryWalker& operator=(const QueryWalker&) = delete;

	status_t InitCheck() const { return fStatus; }
	// B_ENTRY_NOT_FOUND when the walk is over.
	status_t Next(entry_ref* ref);

private:
	struct Folder {
		DIR* stream;
		std::string path;
		int64 inode;
	};

	bool Enter(int parent, const char* name, const std::string& path);
	void Leave();

	std::unique_ptr<QueryPredicate> fPredicate;
	std::vector<Folder> fFolders;
	dev_t fDevice = 0;
	std::string fPendingFolder; // a folder just matched, entered on the next call
	bool fHasPending = false;
	status_t fStatus = B_NO_INIT;
};

} // namespace quibo
