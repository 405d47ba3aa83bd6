/*
 * Keeps the playlist as a vector of references plus one remembered position, and moves through it
 * by examining entries as they are reached. A navigation starts in Begin or BeginAt, which pick a
 * candidate. LookAt then reads the storage, and Apply edits the list by the answer and either
 * hands out a file, names the next candidate or ends. Finish runs those steps in a loop for the
 * one-call methods. The remembered position is shared by editing and navigation, so changes to the
 * vector must adjust it, as EraseAt, InsertAt, ReplaceCandidate, Shuffle and Empty do.
 */
#include "QuiboPlayList.h"

#include "FileCollection.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

int32 QuiboPlayList::Add(const entry_ref& ref, bool expand, std::vector<entry_ref>* added)
{
	return Add(std::vector<entry_ref>{ref}, expand, added);
}

int32 QuiboPlayList::Add(const std::vector<entry_ref>& refs, bool expand,
                         std::vector<entry_ref>* added)
{
	return AddAt(fItems.size(), refs, expand, added);
}

int32 QuiboPlayList::AddAfter(const entry_ref& current, const std::vector<entry_ref>& refs,
                              bool expand, std::vector<entry_ref>* added)
{
	size_t at;
	// Locate also remembers the place it finds. Inserting at the place after it leaves that
	// position alone, since InsertAt shifts only positions at or behind the insertion point.
	return AddAt(Locate(current, true, &at) ? at + 1 : fItems.size(), refs, expand, added);
}

int32 QuiboPlayList::AddAt(size_t index, const std::vector<entry_ref>& refs, bool expand,
                           std::vector<entry_ref>* added)
{
	if (!expand) {
		InsertAt(index, refs);
		if (added != nullptr)
			added->insert(added->end(), refs.begin(), refs.end());
		return int32(refs.size());
	}
	// The whole expansion is gathered before the list is touched, so the entries behind index move
	// once. The result counts what went in, which is 0 when the references yield nothing.
	std::vector<entry_ref> expanded;
	for (const entry_ref& ref : refs) {
		// Each given reference is expanded by itself: one given twice
		// yields twice, but a playlist file never yields itself.
		ExpandedFiles once;
		once.Expand(ref, expanded);
	}
	InsertAt(index, expanded);
	if (added != nullptr)
		added->insert(added->begin(), expanded.begin(), expanded.end());
	return int32(expanded.size());
}

// Takes out one copy, the first in the list, even when the remembered position is on a later one.
int32 QuiboPlayList::Remove(const entry_ref& ref, std::vector<entry_ref>* removed)
{
	auto found = std::find(fItems.begin(), fItems.end(), ref);
	if (found == fItems.end())
		return 0;
	EraseAt(size_t(found - fItems.begin()));
	if (removed != nullptr)
		removed->push_back(ref);
	return 1;
}

int32 QuiboPlayList::Remove(const std::vector<entry_ref>& refs, std::vector<entry_ref>* removed)
{
	int32 count = 0;
	// A reference given several times takes out as many copies: three times against two copies in
	// the list counts 2.
	for (const entry_ref& ref : refs)
		count += Remove(ref, removed);
	return count;
}

int32 QuiboPlayList::Empty(std::vector<entry_ref>* removed)
{
	int32 count = int32(fItems.size());
	if (removed != nullptr)
		removed->insert(removed->end(), fItems.begin(), fItems.end());
	fItems.clear();
	// Without this, an old position could match an entry added later and be taken for the place
	// playback had reached.
	fPosition = kNoPosition;
	return count;
}

int32 QuiboPlayList::Clean(std::vector<entry_ref>* removed)
{
	int32 count = 0;
	size_t index = 0;
	while (index < fItems.size()) {
		// This refers into fItems, so it must be copied to removed before EraseAt moves the
		// following entry into its slot. For the same reason index stays put after an erase.
		const entry_ref& ref = fItems[index];
		if (quibo::TestAudioFile(ref) || IsPlaylistFile(ref)) {
			index++;
			continue;
		}
		if (removed != nullptr)
			removed->push_back(ref);
		EraseAt(index);
		count++;
	}
	return count;
}

bool QuiboPlayList::GetFirst(entry_ref* ref, std::vector<entry_ref>* added,
                             std::vector<entry_ref>* removed)
{
	return Navigate(Where::kFirst, nullptr, ref, added, removed);
}

bool QuiboPlayList::GetLast(entry_ref* ref, std::vector<entry_ref>* added,
                            std::vector<entry_ref>* removed)
{
	return Navigate(Where::kLast, nullptr, ref, added, removed);
}

bool QuiboPlayList::GetNext(const entry_ref& current, entry_ref* ref, std::vector<entry_ref>* added,
                            std::vector<entry_ref>* removed)
{
	return Navigate(Where::kNext, &current, ref, added, removed);
}

bool QuiboPlayList::GetPrevious(const entry_ref& current, entry_ref* ref,
                                std::vector<entry_ref>* added, std::vector<entry_ref>* removed)
{
	return Navigate(Where::kPrevious, &current, ref, added, removed);
}

void QuiboPlayList::Shuffle()
{
	size_t count = fItems.size();
	if (count < 2)
		return;
	// The same draws and exchanges as drawing inside the loop, but with the
	// draws made first the exchanges can fetch their far entries ahead,
	// which hides most of the waiting on memory in a long list.
	std::vector<uint32> partner(count);
	// Each partner is drawn from 0 to i, i itself included. Leaving i out would make some
	// permutations impossible.
	for (size_t i = 1; i < count; i++)
		partner[i] = uint32(size_t(lrand48()) % (i + 1));
	constexpr size_t kAhead = 24;
	constexpr size_t kCacheLine = 64;
	for (size_t i = 1; i < count; i++) {
		// The bound keeps the read of partner inside the vector: with 100 entries the last fetch
		// ahead is at i = 75, for exchange 99.
		if (i + kAhead < count) {
			// An entry spans more than one cache line; fetch all of it.
			const char* far = reinterpret_cast<const char*>(&fItems[partner[i + kAhead]]);
			for (size_t offset = 0; offset < sizeof(entry_ref); offset += kCacheLine)
				__builtin_prefetch(far + offset, 1);
		}
		size_t j = partner[i];
		if (i == j)
			continue;
		// The remembered position goes with its entry: at 2, with i = 5 and j = 2, it becomes 5.
		// The two tests must stay exclusive, or the second would undo the first.
		std::swap(fItems[i], fItems[j]);
		if (fPosition == i)
			fPosition = j;
		else if (fPosition == j)
			fPosition = i;
	}
}

bool QuiboPlayList::ContainsFile(const entry_ref& ref) const
{
	return std::find(fItems.begin(), fItems.end(), ref) != fItems.end();
}

// The pointer leads into the vector, so a change to the list can leave it dangling or on another
// entry.
const entry_ref* QuiboPlayList::ItemAt(int32 index) const
{
	if (index < 0 || size_t(index) >= fItems.size())
		return nullptr;
	return &fItems[size_t(index)];
}

// kNext and kPrevious dereference current, so it must not be null for them; kFirst and kLast
// ignore it. No wrapping happens at either end.
bool QuiboPlayList::FindCandidate(Where where, const entry_ref* current, size_t* index)
{
	if (fItems.empty())
		return false;
	size_t at;
	switch (where) {
	case Where::kFirst:
		*index = 0;
		return true;
	case Where::kLast:
		*index = fItems.size() - 1;
		return true;
	case Where::kNext:
		if (!Locate(*current, true, &at) || at + 1 == fItems.size())
			return false;
		*index = at + 1;
		return true;
	case Where::kPrevious:
		if (!Locate(*current, false, &at) || at == 0)
			return false;
		*index = at - 1;
		return true;
	case Where::kAt:
		break; // BeginAt and Apply place it
	}
	return false;
}

bool QuiboPlayList::Locate(const entry_ref& current, bool forward, size_t* index)
{
	// Trying the remembered place first is what tells copies of one file apart; a search by value
	// would return to the same copy each time.
	if (fPosition < fItems.size() && fItems[fPosition] == current) {
		*index = fPosition;
		return true;
	}
	if (forward) {
		auto found = std::find(fItems.begin(), fItems.end(), current);
		if (found == fItems.end())
			return false;
		*index = size_t(found - fItems.begin());
	} else {
		// The reverse iterator is turned into a forward index: in 5 entries with the last copy at
		// 3, rend minus found is 4, less 1 gives 3.
		auto found = std::find(fItems.rbegin(), fItems.rend(), current);
		if (found == fItems.rend())
			return false;
		*index = size_t(fItems.rend() - found) - 1;
	}
	fPosition = *index;
	return true;
}

void QuiboPlayList::ReplaceCandidate(size_t index, bool before, const std::vector<entry_ref>& yield,
                                     std::vector<entry_ref>* removed)
{
	// Copied, because the slot is erased or overwritten below while removed still needs the value.
	const entry_ref candidate = fItems[index];
	size_t first = size_t(std::find(fItems.begin(), fItems.end(), candidate) - fItems.begin());
	if (first != index) {
		// An earlier copy leaves and the candidate, one place nearer the
		// front, stays beside its expansion.
		EraseAt(first);
		InsertAt(before ? index - 1 : index, yield);
	} else if (yield.empty()) {
		EraseAt(index);
	} else {
		// The usual case, in one pass: the expansion takes the candidate's
		// place and the entries behind it move once.
		fItems[index] = yield.front();
		// For a candidate at 2 that yields three entries, the first overwrites slot 2 and two are
		// inserted at 3, so a position of 5 becomes 7.
		fItems.insert(fItems.begin() + ptrdiff_t(index) + 1, yield.begin() + 1, yield.end());
		if (fPosition == index)
			fPosition = kNoPosition;
		else if (fPosition != kNoPosition && fPosition > index)
			fPosition += yield.size() - 1;
	}
	if (removed != nullptr)
		removed->push_back(candidate);
}

void QuiboPlayList::EraseAt(size_t index)
{
	fItems.erase(fItems.begin() + ptrdiff_t(index));
	// kNoPosition is the largest size_t, so it has to be excluded before the comparison or it
	// would be decremented into a bogus place.
	if (fPosition == index)
		fPosition = kNoPosition;
	else if (fPosition != kNoPosition && fPosition > index)
		fPosition--;
}

void QuiboPlayList::InsertAt(size_t index, const std::vector<entry_ref>& refs)
{
	fItems.insert(fItems.begin() + ptrdiff_t(index), refs.begin(), refs.end());
	if (fPosition != kNoPosition && fPosition >= index)
		fPosition += refs.size();
}

bool QuiboPlayList::Navigate(Where where, const entry_ref* current, entry_ref* ref,
                             std::vector<entry_ref>* added, std::vector<entry_ref>* removed)
{
	Navigation navigation;
	return Begin(where, current, &navigation) && Finish(&navigation, ref, added, removed);
}

bool QuiboPlayList::Finish(Navigation* navigation, entry_ref* ref, std::vector<entry_ref>* added,
                           std::vector<entry_ref>* removed)
{
	// The loop ends because each pass finds a file, stops, drops an entry, steps past an
	// unreadable one or uses up one of the limited expansions.
	for (;;) {
		Look look = LookAt(navigation->Candidate(), navigation->Expanded());
		Step step = Apply(navigation, std::move(look), ref, added, removed);
		if (step != Step::kLookAgain)
			return step == Step::kFound;
	}
}

bool QuiboPlayList::Begin(Where where, const entry_ref* current, Navigation* navigation)
{
	*navigation = Navigation();
	navigation->fWhere = where;
	navigation->fHasCurrent = current != nullptr;
	if (current != nullptr)
		navigation->fCurrent = *current;
	if (!FindCandidate(where, current, &navigation->fIndex))
		return false;
	// Kept by value as well as by index, so that Apply can tell whether the list still holds the
	// same entry there.
	navigation->fCandidate = fItems[navigation->fIndex];
	return true;
}

bool QuiboPlayList::BeginAt(int32 index, Navigation* navigation)
{
	*navigation = Navigation();
	navigation->fWhere = Where::kAt;
	if (index < 0 || size_t(index) >= fItems.size())
		return false;
	navigation->fIndex = size_t(index);
	navigation->fCandidate = fItems[navigation->fIndex];
	return true;
}

bool QuiboPlayList::GetAt(int32 index, entry_ref* ref, std::vector<entry_ref>* added,
                          std::vector<entry_ref>* removed)
{
	Navigation navigation;
	return BeginAt(index, &navigation) && Finish(&navigation, ref, added, removed);
}

QuiboPlayList::Look QuiboPlayList::LookAt(const entry_ref& candidate, ExpandedFiles& expanded)
{
	Look look;
	// A playlist file already expanded in this navigation is dropped unread.
	if (expanded.Contains(candidate)) {
		look.kind = Look::Kind::kAgain;
		return look;
	}
	// An I/O error is kept apart from other failures so that a storage fault does not drop
	// entries. For anything else that is not audio, kind stays kExpanded, and an empty yield then
	// means the entry is dropped.
	status_t audio = quibo::AudioFileStatus(candidate);
	if (audio == B_OK)
		look.kind = Look::Kind::kAudio;
	else if (audio == B_IO_ERROR)
		look.kind = Look::Kind::kUnreadable;
	else
		expanded.ExpandNotAudio(candidate, look.yield);
	return look;
}

QuiboPlayList::Step QuiboPlayList::Apply(Navigation* navigation, Look look, entry_ref* ref,
                                         std::vector<entry_ref>* added,
                                         std::vector<entry_ref>* removed)
{
	const size_t index = navigation->fIndex;
	if (index >= fItems.size() || fItems[index] != navigation->fCandidate)
		return Step::kNone; // the list changed under it
	const Where where = navigation->fWhere;
	const bool forward = where == Where::kFirst || where == Where::kNext || where == Where::kAt;
	// PlayOrder::Draw tells the two outcomes apart by the item count: lower when the entry was
	// dropped, unchanged when it was kept.
	if (where == Where::kAt && look.kind != Look::Kind::kAudio &&
	    (look.kind != Look::Kind::kExpanded || look.yield.empty())) {
		// Dropped, or kept unread: the caller chooses again.
		if (look.kind != Look::Kind::kUnreadable)
			ReplaceCandidate(index, true, {}, removed);
		return Step::kNone;
	}
	// At a place: the next look is at what the expansion put in its stead.
	const bool earlierCopy =
	        where == Where::kAt &&
	        std::find(fItems.begin(), fItems.end(), navigation->fCandidate) - fItems.begin() <
	                ptrdiff_t(index);
	switch (look.kind) {
	case Look::Kind::kAudio:
		fPosition = index;
		*ref = navigation->fCandidate;
		return Step::kFound;
	case Look::Kind::kUnreadable:
		// Kept for later; the navigation goes on from it.
		fPosition = index;
		// kFirst and kLast turn into a step from this entry, or they would pick it again. Setting
		// fPosition matters with duplicates: a search by value could land on an earlier copy and
		// go round in circles.
		navigation->fWhere = forward ? Where::kNext : Where::kPrevious;
		navigation->fCurrent = navigation->fCandidate;
		navigation->fHasCurrent = true;
		break;
	case Look::Kind::kAgain:
		look.yield.clear();
		[[fallthrough]];
	case Look::Kind::kExpanded:
		// An empty yield is not counted against the bounds, since it only shortens the list.
		if (!look.yield.empty()) {
			// Past the bound the list is left as it is.
			if (navigation->fExpansions >= kMaxExpansions || navigation->fInserted >= kMaxExpanded)
				return Step::kNone;
			navigation->fExpansions++;
			navigation->fInserted += look.yield.size();
		}
		// Going forward the yield lands before a remaining copy of the candidate, and going
		// backward after it, so the next look meets the yield first.
		ReplaceCandidate(index, forward, look.yield, removed);
		if (added != nullptr)
			added->insert(added->end(), look.yield.begin(), look.yield.end());
		break;
	}
	const entry_ref* current = navigation->fHasCurrent ? &navigation->fCurrent : nullptr;
	if (where == Where::kAt) {
		// Example: in P, a, P with index 2 and P yielding x and y, the list becomes a, x, y, P,
		// and index 1 is x. Without an earlier copy the yield starts at index itself.
		navigation->fIndex = earlierCopy ? index - 1 : index;
		if (navigation->fIndex >= fItems.size())
			return Step::kNone;
	} else if (!FindCandidate(navigation->fWhere, current, &navigation->fIndex)) {
		return Step::kNone;
	}
	navigation->fCandidate = fItems[navigation->fIndex];
	return Step::kLookAgain;
}

void QuiboPlayList::GiveUp(const Navigation& navigation)
{
	// A navigation whose candidate is no longer at its index leaves the remembered position alone.
	if (navigation.fIndex < fItems.size() && fItems[navigation.fIndex] == navigation.fCandidate)
		fPosition = navigation.fIndex;
}
