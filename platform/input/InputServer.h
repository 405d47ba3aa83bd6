// InputServer: the loaded filter add-ons and the pass of one event through
// them.
//
// An add-on is a shared object in one of the add-on folders that exports
// instantiate_input_filter. Folders are searched in the order given; an
// add-on whose file name was already loaded from an earlier folder is
// skipped. Add-ons stay
// mapped until the process ends: their loopers may still run after their
// filter is deleted. Event thread only.
#pragma once

#include "KeyEvent.h"
#include "input/InputServerFilter.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

class InputServer
{
public:
	InputServer();
	~InputServer();

	// Loads every add-on of the folders; says on standard error which ones
	// fail and why. Returns the number of filters now installed.
	int32 LoadAddOns(const std::vector<std::string>& folders);
	// Takes a filter that was made in this process (tests).
	void AddFilter(BInputServerFilter* filter);
	int32 CountFilters() const { return int32(fFilters.size()); }

	// Runs the event through the filters in order: B_SKIP_MESSAGE as soon
	// as one swallows it, else B_DISPATCH_MESSAGE.
	filter_result Filter(const key_event& event);

	// Deletes the filters, then waits up to the grace time for the threads
	// the add-ons started when their filters were made (their loopers, which
	// finish what is queued before they quit) to end.
	void Shutdown(bigtime_t grace);

	// The folders searched after those given on the command line: the
	// installation's own (../lib/quibo/input_server/filters from the folder
	// of the running program), then quibo/input_server/filters in
	// $XDG_DATA_HOME (default ~/.local/share) and in each folder of
	// $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
	static std::vector<std::string> DefaultFolders();

private:
	status_t LoadAddOn(const std::string& path);

	struct LoadedFilter;
	std::vector<std::unique_ptr<LoadedFilter>> fFilters;
	std::vector<std::string> fLoadedNames;
	std::set<std::string> fFilterThreads; // ids under /proc/self/task
};
