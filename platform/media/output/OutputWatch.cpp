/*
 * Keeps the messengers to tell when the output's device goes, and sends each the notice. The lock
 * guards the list alone: the notices go to a copy of it, and targets found dead are taken out
 * afterwards.
 */
#include "media/output/OutputWatch.h"

#include "app/Message.h"
#include "kernel/Mutex.h"
#include "kernel/NoDestructor.h"
#include "media/MediaDefs.h"

#include <algorithm>
#include <vector>

namespace quibo
{

namespace
{

struct Watchers {
	quibo::Mutex fLock;
	std::vector<BMessenger> fTargets GUARDED_BY(fLock);
};

Watchers& watchers()
{
	static NoDestructor<Watchers> watchers;
	return *watchers;
}

} // namespace

status_t watch_output_gone(const BMessenger& target)
{
	if (!target.IsValid())
		return B_BAD_HANDLER;
	Watchers& all = watchers();
	quibo::MutexLock lock(all.fLock);
	// A target is kept once, so that one unwatch removes it.
	if (std::find(all.fTargets.begin(), all.fTargets.end(), target) == all.fTargets.end())
		all.fTargets.push_back(target);
	return B_OK;
}

status_t unwatch_output_gone(const BMessenger& target)
{
	Watchers& all = watchers();
	quibo::MutexLock lock(all.fLock);
	auto found = std::find(all.fTargets.begin(), all.fTargets.end(), target);
	if (found == all.fTargets.end())
		return B_BAD_VALUE;
	all.fTargets.erase(found);
	return B_OK;
}

void tell_output_gone(const char* device)
{
	Watchers& all = watchers();
	std::vector<BMessenger> targets;
	{
		quibo::MutexLock lock(all.fLock);
		targets = all.fTargets;
	}
	std::vector<BMessenger> gone;
	for (const BMessenger& target : targets) {
		BMessage notice(B_MEDIA_OUTPUT_GONE);
		notice.AddString("device", device != nullptr ? device : "");
		// With a timeout of 0 a full queue costs the watcher this notice but not its place; only a
		// bad port or handler does that.
		status_t status = target.SendMessage(&notice, static_cast<BHandler*>(nullptr), 0);
		if (status == B_BAD_PORT_ID || status == B_BAD_HANDLER)
			gone.push_back(target);
	}
	if (gone.empty())
		return;
	quibo::MutexLock lock(all.fLock);
	// Matched by value, as the list may have changed while the lock was free.
	std::erase_if(all.fTargets, [&](const BMessenger& target) {
		return std::find(gone.begin(), gone.end(), target) != gone.end();
	});
}

} // namespace quibo
