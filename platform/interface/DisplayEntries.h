// Platform internal: what the display back ends (X11Display.cpp,
// WaylandDisplay.cpp) share: the windows' entries under one lock, the latest
// presentation of each waiting for the display thread, and the eventfd that
// wakes that thread.
//
// Other threads store presentations and mark windows removed; only the
// display thread erases entries (in ApplyChanges), so that it never holds a
// pointer to an entry another thread has freed. Entry has the fields
// wanted, dirty and removed (guarded by fLock) and whatever the back end
// keeps besides.
#pragma once

#include "interface/Display.h"
#include "kernel/Mutex.h"
#include "kernel/UniqueFd.h"

#include <cstdint>
#include <map>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quibo
{

template <typename Entry>
class DisplayEntries
{
protected:
	explicit DisplayEntries(int wakeFd) : fWakeFd(wakeFd) {}

	// Any thread: the display thread's poll returns.
	void Wake()
	{
		uint64_t one = 1;
		ssize_t written = write(fWakeFd.Get(), &one, sizeof one);
		(void)written;
	}
	// The display thread, once its poll saw the wake-up: takes it.
	void TakeWake()
	{
		uint64_t count;
		ssize_t got = read(fWakeFd.Get(), &count, sizeof count);
		(void)got;
	}

	// Any thread: the window's latest presentation, for the display thread;
	// `also` runs on the entry with the lock held.
	template <typename Also>
	void Store(int32 looperId, WindowPresentation presentation, Also also) EXCLUDES(fLock)
	{
		{
			quibo::MutexLock guard(fLock);
			Entry& entry = fEntries[looperId];
			entry.wanted = std::move(presentation);
			entry.dirty = true;
			also(entry);
		}
		Wake();
	}
	// Any thread: the display thread forgets the window at its next turn.
	void MarkRemoved(int32 looperId) EXCLUDES(fLock)
	{
		{
			quibo::MutexLock guard(fLock);
			auto it = fEntries.find(looperId);
			if (it == fEntries.end())
				return;
			it->second.removed = true;
		}
		Wake();
	}

	// The display thread: erases the removed entries, each given to forget
	// first (with the lock held), then gives every entry with a new
	// presentation to apply, with a copy of it, without the lock.
	template <typename Forget, typename Apply>
	void ApplyChanges(Forget forget, Apply apply) EXCLUDES(fLock)
	{
		std::vector<std::pair<int32, WindowPresentation>> work;
		{
			quibo::MutexLock guard(fLock);
			for (auto it = fEntries.begin(); it != fEntries.end();) {
				Entry& entry = it->second;
				if (entry.removed) {
					forget(entry);
					it = fEntries.erase(it);
					continue;
				}
				if (entry.dirty) {
					work.emplace_back(it->first, entry.wanted);
					entry.dirty = false;
				}
				++it;
			}
		}
		for (auto& [id, wanted] : work) {
			Entry* entry;
			{
				quibo::MutexLock guard(fLock);
				auto it = fEntries.find(id);
				if (it == fEntries.end())
					continue;
				entry = &it->second;
			}
			// Only this thread erases entries, so the entry outlives the call.
			apply(*entry, wanted);
		}
	}

	quibo::Mutex fLock;
	std::map<int32, Entry> fEntries GUARDED_BY(fLock);
	const UniqueFd fWakeFd;
};

} // namespace quibo
