// QuiboPlayList: the player program's ordered list of file references.
//
// References go in unexamined (duplicates allowed); an entry is examined
// only when navigation reaches it: an audio file is handed out, a playlist
// file or saved query is replaced in place by what it yields, anything else
// is dropped. The optional added/removed vectors receive the references
// that entered or left the list; they are only appended to (Add with
// expansion inserts at the front of added).
//
// Navigation is bounded: within one call at most kMaxExpansions expansions
// that yield something, and no further expansion once kMaxExpanded
// references were inserted, so playlist files that name themselves or each
// other end (the call returns false) instead of repeating for ever.
//
// Owned by the application object; used on its main thread only, no lock.
#pragma once

#include "storage/EntryRef.h"

#include <vector>

class QuiboPlayList
{
public:
	static constexpr int32 kMaxExpansions = 1000;
	static constexpr size_t kMaxExpanded = 1000000;

	QuiboPlayList() = default;

	int32 Add(const entry_ref& ref, bool expand, std::vector<entry_ref>* added = nullptr);
	int32 Add(const std::vector<entry_ref>& refs, bool expand,
	          std::vector<entry_ref>* added = nullptr);
	int32 Remove(const entry_ref& ref, std::vector<entry_ref>* removed = nullptr);
	int32 Remove(const std::vector<entry_ref>& refs, std::vector<entry_ref>* removed = nullptr);
	int32 Empty(std::vector<entry_ref>* removed = nullptr);
	int32 Clean(std::vector<entry_ref>* removed = nullptr);

	// The out reference is written only when they return true.
	bool GetFirst(entry_ref* ref, std::vector<entry_ref>* added = nullptr,
	              std::vector<entry_ref>* removed = nullptr);
	bool GetLast(entry_ref* ref, std::vector<entry_ref>* added = nullptr,
	             std::vector<entry_ref>* removed = nullptr);
	bool GetNext(const entry_ref& current, entry_ref* ref, std::vector<entry_ref>* added = nullptr,
	             std::vector<entry_ref>* removed = nullptr);
	bool GetPrevious(const entry_ref& current, entry_ref* ref,
	                 std::vector<entry_ref>* added = nullptr,
	                 std::vector<entry_ref>* removed = nullptr);

	// A permutation drawn with lrand48 (Fisher-Yates from the front).
	void Shuffle();
	bool ContainsFile(const entry_ref& ref) const;

	int32 CountItems() const { return int32(fItems.size()); }
	// nullptr outside 0 .. CountItems() - 1.
	const entry_ref* ItemAt(int32 index) const;
	const std::vector<entry_ref>& Items() const { return fItems; }

private:
	enum class Where { kFirst, kLast, kNext, kPrevious };

	bool Navigate(Where where, const entry_ref* current, entry_ref* ref,
	              std::vector<entry_ref>* added, std::vector<entry_ref>* removed);
	bool FindCandidate(Where where, const entry_ref* current, size_t* index) const;

	std::vector<entry_ref> fItems;
};
