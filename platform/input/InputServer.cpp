/*
 * Loads filter add-ons from a list of folders and runs each key event through them in the order
 * they were added, until one skips it. DefaultFolders gives the search order, LoadAddOns fills the
 * filter list and notes which threads appeared meanwhile, and Filter is then called for each
 * event. Shutdown deletes the filters and uses the noted thread ids to wait for those threads to
 * end.
 */
#include "InputServer.h"

#include "app/Message.h"
#include "input/List.h"
#include "kernel/OS.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <filesystem>
#include <set>

// The add-on folder of an installation, relative to the folder of the
// installed program (set by the build from the install layout).
#ifndef QUIBO_ADDON_DIR_FROM_BIN
#define QUIBO_ADDON_DIR_FROM_BIN "../lib/quibo/input_server/filters"
#endif

// Owns the filter: removing the entry from the list deletes it.
struct InputServer::LoadedFilter {
	std::string name;
	BInputServerFilter* filter = nullptr;
	~LoadedFilter() { delete filter; }
};

namespace
{

// Below each folder of $XDG_DATA_HOME and $XDG_DATA_DIRS.
constexpr const char* kAddOnSubfolder = "quibo/input_server/filters";
constexpr const char* kDefaultDataDirs = "/usr/local/share:/usr/share";

// Null (an unset variable) and the empty string both count as not absolute.
bool is_absolute(const char* path)
{
	return path != nullptr && path[0] == '/';
}

// Each thread of the process has a folder named by its id under /proc/self/task. On an error the
// set holds what was read so far.
std::set<std::string> thread_ids()
{
	std::set<std::string> ids;
	std::error_code error;
	for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
	     !error && it != std::filesystem::directory_iterator(); it.increment(error))
		ids.insert(it->path().filename().string());
	return ids;
}

} // namespace

InputServer::InputServer() = default;

InputServer::~InputServer() = default;

std::vector<std::string> InputServer::DefaultFolders()
{
	std::vector<std::string> folders;
	std::error_code error;
	const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
	// The add-on folder is found relative to the running executable, so an installation can be
	// moved as a whole. lexically_normal resolves the ".." in the text alone, without looking at
	// the disk.
	if (!error && self.is_absolute())
		folders.push_back(
		        (self.parent_path() / QUIBO_ADDON_DIR_FROM_BIN).lexically_normal().string());

	const char* dataHome = getenv("XDG_DATA_HOME");
	const char* home = getenv("HOME");
	if (is_absolute(dataHome))
		folders.push_back(std::string(dataHome) + "/" + kAddOnSubfolder);
	else if (is_absolute(home))
		folders.push_back(std::string(home) + "/.local/share/" + kAddOnSubfolder);

	// Empty entries and relative ones are ignored, as the base directory
	// rules say.
	const char* dataDirs = getenv("XDG_DATA_DIRS");
	const std::string dirs =
	        dataDirs != nullptr && dataDirs[0] != '\0' ? dataDirs : kDefaultDataDirs;
	// "/a::b" gives "/a", "" and "b", of which only "/a" is kept. At the last entry end becomes
	// dirs.size(), so start passes it and the loop ends.
	for (size_t start = 0; start <= dirs.size();) {
		size_t end = dirs.find(':', start);
		if (end == std::string::npos)
			end = dirs.size();
		const std::string dir = dirs.substr(start, end - start);
		if (is_absolute(dir.c_str()))
			folders.push_back(dir + "/" + kAddOnSubfolder);
		start = end + 1;
	}

	// One folder named twice is searched once.
	std::vector<std::string> unique;
	// A linear search rather than a sorted set, because the order decides which folder is searched
	// first.
	for (const std::string& folder : folders) {
		if (std::find(unique.begin(), unique.end(), folder) == unique.end())
			unique.push_back(folder);
	}
	return unique;
}

int32 InputServer::LoadAddOns(const std::vector<std::string>& folders)
{
	// Taken before anything is loaded, so that threads started by the add-ons can be told apart
	// afterwards.
	const std::set<std::string> before = thread_ids();
	for (const std::string& folder : folders) {
		std::vector<std::string> names;
		std::error_code error;
		for (auto it = std::filesystem::directory_iterator(folder, error);
		     !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
			const std::string name = it->path().filename().string();
			if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
				names.push_back(name);
		}
		// Directory order is arbitrary; sorting makes the order in which filters see events the
		// same on each start.
		std::sort(names.begin(), names.end());
		for (const std::string& name : names) {
			// An add-on in an earlier folder hides one of the same file name in a later folder.
			// Only successful loads are noted, so if the first copy fails the next one still gets
			// its chance.
			if (std::find(fLoadedNames.begin(), fLoadedNames.end(), name) != fLoadedNames.end())
				continue;
			if (LoadAddOn(folder + "/" + name) == B_OK)
				fLoadedNames.push_back(name);
		}
	}
	for (const std::string& id : thread_ids()) {
		if (before.count(id) == 0)
			fFilterThreads.insert(id);
	}
	return CountFilters();
}

status_t InputServer::LoadAddOn(const std::string& path)
{
	// RTLD_NODELETE: a filter's looper may outlive the filter by a moment;
	// its code must stay mapped until the process ends.
	void* image = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
	if (image == nullptr) {
		fprintf(stderr, "quibo-input-server: cannot load %s: %s\n", path.c_str(), dlerror());
		return B_ERROR;
	}
	auto instantiate = reinterpret_cast<instantiate_input_filter_func>(
	        dlsym(image, "instantiate_input_filter"));
	if (instantiate == nullptr) {
		fprintf(stderr, "quibo-input-server: %s has no instantiate_input_filter\n", path.c_str());
		dlclose(image);
		return B_ERROR;
	}
	BInputServerFilter* filter = instantiate();
	// Deleting a null filter does nothing, so both failures can share this branch.
	if (filter == nullptr || filter->InitCheck() != B_OK) {
		fprintf(stderr, "quibo-input-server: the filter of %s did not start\n", path.c_str());
		delete filter;
		return B_ERROR;
	}
	auto entry = std::make_unique<LoadedFilter>();
	entry->name = path;
	entry->filter = filter;
	fFilters.push_back(std::move(entry));
	return B_OK;
}

// Takes ownership: the entry deletes the filter, which must therefore come from new.
void InputServer::AddFilter(BInputServerFilter* filter)
{
	auto entry = std::make_unique<LoadedFilter>();
	entry->name = "(built in)";
	entry->filter = filter;
	fFilters.push_back(std::move(entry));
}

filter_result InputServer::Filter(const key_event& event)
{
	BMessage message;
	make_key_message(event, &message);
	// All filters get the same message object. The first one to skip the event ends the loop, and
	// the filters after it do not see the event.
	for (const auto& entry : fFilters) {
		BList outList;
		const filter_result result = entry->filter->Filter(&message, &outList);
		// Replacement events are not delivered by this server; the
		// messages are the server's to free.
		for (int32 i = 0; i < outList.CountItems(); i++)
			delete static_cast<BMessage*>(outList.ItemAt(i));
		if (result == B_SKIP_MESSAGE)
			return B_SKIP_MESSAGE;
	}
	return B_DISPATCH_MESSAGE;
}

// Waits for at most about the grace time, and returns sooner once the noted threads are gone.
void InputServer::Shutdown(bigtime_t grace)
{
	// The filters go first, since their destructors are what can tell their threads to stop.
	fFilters.clear();
	const bigtime_t until = system_time() + grace;
	// Lists the threads afresh on each call; one noted id that still exists is enough to go on
	// waiting.
	auto running = [this] {
		const std::set<std::string> now = thread_ids();
		for (const std::string& id : fFilterThreads) {
			if (now.count(id) != 0)
				return true;
		}
		return false;
	};
	// Checks every 5 ms. When the time runs out it returns even if a thread is still running.
	while (running() && system_time() < until)
		snooze(5000);
}
