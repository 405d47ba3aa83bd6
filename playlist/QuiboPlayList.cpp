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
	if (!expand) {
		fItems.insert(fItems.end(), refs.begin(), refs.end());
		if (added != nullptr)
			added->insert(added->end(), refs.begin(), refs.end());
		return int32(refs.size());
	}
	std::vector<entry_ref> expanded;
	for (const entry_ref& ref : refs)
		ExpandRef(ref, expanded);
	fItems.insert(fItems.end(), expanded.begin(), expanded.end());
	if (added != nullptr)
		added->insert(added->begin(), expanded.begin(), expanded.end());
	return int32(expanded.size());
}

int32 QuiboPlayList::Remove(const entry_ref& ref, std::vector<entry_ref>* removed)
{
	auto found = std::find(fItems.begin(), fItems.end(), ref);
	if (found == fItems.end())
		return 0;
	fItems.erase(found);
	if (removed != nullptr)
		removed->push_back(ref);
	return 1;
}

int32 QuiboPlayList::Remove(const std::vector<entry_ref>& refs, std::vector<entry_ref>* removed)
{
	int32 count = 0;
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
	return count;
}

int32 QuiboPlayList::Clean(std::vector<entry_ref>* removed)
{
	int32 count = 0;
	size_t index = 0;
	while (index < fItems.size()) {
		const entry_ref& ref = fItems[index];
		if (quibo::TestAudioFile(ref) || IsPlaylistFile(ref)) {
			index++;
			continue;
		}
		if (removed != nullptr)
			removed->push_back(ref);
		fItems.erase(fItems.begin() + ptrdiff_t(index));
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
	for (size_t i = 1; i < count; i++)
		partner[i] = uint32(size_t(lrand48()) % (i + 1));
	constexpr size_t kAhead = 24;
	constexpr size_t kCacheLine = 64;
	for (size_t i = 1; i < count; i++) {
		if (i + kAhead < count) {
			// An entry spans more than one cache line; fetch all of it.
			const char* far = reinterpret_cast<const char*>(&fItems[partner[i + kAhead]]);
			for (size_t offset = 0; offset < sizeof(entry_ref); offset += kCacheLine)
				__builtin_prefetch(far + offset, 1);
		}
		size_t j = partner[i];
		if (i != j)
			std::swap(fItems[i], fItems[j]);
	}
}

bool QuiboPlayList::ContainsFile(const entry_ref& ref) const
{
	return std::find(fItems.begin(), fItems.end(), ref) != fItems.end();
}

const entry_ref* QuiboPlayList::ItemAt(int32 index) const
{
	if (index < 0 || size_t(index) >= fItems.size())
		return nullptr;
	return &fItems[size_t(index)];
}

bool QuiboPlayList::FindCandidate(Where where, const entry_ref* current, size_t* index) const
{
	if (fItems.empty())
		return false;
	switch (where) {
	case Where::kFirst:
		*index = 0;
		return true;
	case Where::kLast:
		*index = fItems.size() - 1;
		return true;
	case Where::kNext: {
		auto found = std::find(fItems.begin(), fItems.end(), *current);
		if (found == fItems.end() || found + 1 == fItems.end())
			return false;
		*index = size_t(found - fItems.begin()) + 1;
		return true;
	}
	case Where::kPrevious: {
		auto found = std::find(fItems.rbegin(), fItems.rend(), *current);
		if (found == fItems.rend() || found + 1 == fItems.rend())
			return false;
		*index = size_t(fItems.rend() - found) - 2;
		return true;
	}
	}
	return false;
}

bool QuiboPlayList::Navigate(Where where, const entry_ref* current, entry_ref* ref,
                             std::vector<entry_ref>* added, std::vector<entry_ref>* removed)
{
	int32 expansions = 0;
	size_t expanded = 0;
	std::vector<entry_ref> yield;
	size_t index;
	while (FindCandidate(where, current, &index)) {
		entry_ref candidate = fItems[index];
		if (quibo::TestAudioFile(candidate)) {
			*ref = candidate;
			return true;
		}
		yield.clear();
		ExpandRef(candidate, yield);
		if (!yield.empty()) {
			// Past the bound the list is left as it is: the expansion that
			// would repeat is not applied.
			if (expansions >= kMaxExpansions || expanded >= kMaxExpanded)
				return false;
			expansions++;
			expanded += yield.size();
		}
		bool before = where == Where::kFirst || where == Where::kNext;
		size_t at = before ? index : index + 1;
		fItems.insert(fItems.begin() + ptrdiff_t(at), yield.begin(), yield.end());
		Remove(candidate, removed);
		if (added != nullptr)
			added->insert(added->end(), yield.begin(), yield.end());
	}
	return false;
}
