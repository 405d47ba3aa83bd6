// QuiboPlayList: the player program's ordered list of file references.
//
// References go in unexamined (duplicates allowed); an entry is examined
// only when navigation reaches it: an audio file is handed out, a playlist
// file or saved query is replaced in place by what it yields, anything else
// is dropped. The optional added/removed vectors receive the references
// that entered or left the list; they are only appended to (Add with
// expansion inserts at the front of added).
//
// The list remembers the position of the entry it last handed out or found
// as the current one, and GetNext and GetPrevious go on from there while
// that entry is the current reference they are given; otherwise they find
// the current reference by value (its first copy forward, its last
// backward). So a file that stands twice is played twice and the end of
// the list is reached. The position follows the entry through Shuffle and
// through entries entering or leaving the list, and is dropped when that
// entry leaves.
//
// Within one navigation, or one examining Add, each playlist file is
// expanded at most once (by its node): one that names itself, or files that
// name each other, yield the real files they name and end. Past that, one
// call inserts at most kMaxExpanded references in at most kMaxExpansions
// expansions, and then returns false.
//
// Navigation runs in one call (GetFirst, ..., which look at the storage on
// the calling thread), or in steps: Begin names the first candidate, the
// look at it (LookAt: the storage) runs where it may wait, and Apply takes
// its answer and names the next candidate, until one is found. Both give
// the same list. A look that finds the storage unreadable (an I/O error)
// leaves its entry in the list and goes on past it.
//
// Owned by the application object; used on its main thread only, no lock
// (LookAt, which touches no list, on any thread).
#pragma once

#include "FileCollection.h"
#include "storage/EntryRef.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class QuiboPlayList
{
public:
	static constexpr int32 kMaxExpansions = 1000;
	static constexpr size_t kMaxExpanded = 1000000;

	// kAt: the entry at a place (BeginAt, GetAt).
	enum class Where : uint8 { kFirst, kLast, kNext, kPrevious, kAt };

	// What a look at a candidate found.
	struct Look {
		enum class Kind : uint8 {
			kAudio,      // it plays
			kAgain,      // a playlist file expanded already in this navigation
			kExpanded,   // not audio: it stands for yield (nothing: dropped)
			kUnreadable, // the storage failed to read it: kept, passed
		};
		Kind kind = Kind::kExpanded;
		std::vector<entry_ref> yield;
	};

	// One navigation in steps: its direction, the entry it goes on from, the
	// playlist files it expanded and the candidate its next look is for.
	class Navigation
	{
	public:
		const entry_ref& Candidate() const { return fCandidate; }
		// What the look needs, moved to where it runs and back.
		ExpandedFiles& Expanded() { return fExpanded; }

	private:
		friend class QuiboPlayList;
		Where fWhere = Where::kFirst;
		entry_ref fCurrent;
		bool fHasCurrent = false;
		ExpandedFiles fExpanded;
		int32 fExpansions = 0;
		size_t fInserted = 0;
		size_t fIndex = 0;
		entry_ref fCandidate;
	};
	enum class Step : uint8 { kFound, kLookAgain, kNone };

	QuiboPlayList() = default;

	int32 Add(const entry_ref& ref, bool expand, std::vector<entry_ref>* added = nullptr);
	int32 Add(const std::vector<entry_ref>& refs, bool expand,
	          std::vector<entry_ref>* added = nullptr);
	// As Add, but the references go right after the entry that current
	// stands at (where navigation would find it going forward), or at the
	// end when current is not in the list.
	int32 AddAfter(const entry_ref& current, const std::vector<entry_ref>& refs, bool expand,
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

	// Navigation in steps. Begin: false when there is no candidate (nothing
	// found). LookAt reads the storage and touches no list. Apply: the
	// look's answer at the candidate; kFound writes ref, kLookAgain names a
	// new candidate, kNone ends it (nothing found). The list must not change
	// between Begin and each Apply but through them.
	bool Begin(Where where, const entry_ref* current, Navigation* navigation);
	// The entry at index, examined as navigation examines an entry: a
	// playlist file there is expanded in place and the first audio file of
	// what it yields is handed out; an entry that is not audio leaves the
	// list, and one the storage cannot read stays, and either ends the
	// navigation with nothing found (the caller chooses again).
	bool BeginAt(int32 index, Navigation* navigation);
	bool GetAt(int32 index, entry_ref* ref, std::vector<entry_ref>* added = nullptr,
	           std::vector<entry_ref>* removed = nullptr);
	static Look LookAt(const entry_ref& candidate, ExpandedFiles& expanded);
	Step Apply(Navigation* navigation, Look look, entry_ref* ref,
	           std::vector<entry_ref>* added = nullptr, std::vector<entry_ref>* removed = nullptr);
	// A navigation given up before its answer came: its candidate stays,
	// and the list goes on from it (as the current one).
	void GiveUp(const Navigation& navigation);

	// A permutation drawn with lrand48 (Fisher-Yates from the front).
	void Shuffle();
	bool ContainsFile(const entry_ref& ref) const;

	int32 CountItems() const { return int32(fItems.size()); }
	// nullptr outside 0 .. CountItems() - 1.
	const entry_ref* ItemAt(int32 index) const;
	const std::vector<entry_ref>& Items() const { return fItems; }

private:
	bool Navigate(Where where, const entry_ref* current, entry_ref* ref,
	              std::vector<entry_ref>* added, std::vector<entry_ref>* removed);
	bool Finish(Navigation* navigation, entry_ref* ref, std::vector<entry_ref>* added,
	            std::vector<entry_ref>* removed);
	// What Add puts in at index, and reports in added.
	int32 AddAt(size_t index, const std::vector<entry_ref>& refs, bool expand,
	            std::vector<entry_ref>* added);
	bool FindCandidate(Where where, const entry_ref* current, size_t* index);
	// Where current stands: at the remembered position when it stands
	// there, else at its first (forward) or last copy, which is remembered.
	bool Locate(const entry_ref& current, bool forward, size_t* index);
	// The first copy of the candidate at index leaves the list, and yield
	// goes in before the candidate (before) or after it.
	void ReplaceCandidate(size_t index, bool before, const std::vector<entry_ref>& yield,
	                      std::vector<entry_ref>* removed);
	// Erasing and inserting that keep the remembered position on its entry.
	void EraseAt(size_t index);
	void InsertAt(size_t index, const std::vector<entry_ref>& refs);

	static constexpr size_t kNoPosition = SIZE_MAX;

	std::vector<entry_ref> fItems;
	size_t fPosition = kNoPosition;
};
