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

#ifndef QUIBO_INSTALLED_ADDON_DIR
#define QUIBO_INSTALLED_ADDON_DIR "/usr/local/lib/quibo/input_server/filters"
#endif

struct InputServer::LoadedFilter {
	std::string name;
	BInputServerFilter* filter = nullptr;
	~LoadedFilter() { delete filter; }
};

namespace
{

constexpr const char* kAddOnSubfolder = "quibo/input_server/filters";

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
	const char* dataHome = getenv("XDG_DATA_HOME");
	const char* home = getenv("HOME");
	if (dataHome != nullptr && dataHome[0] == '/')
		folders.push_back(std::string(dataHome) + "/" + kAddOnSubfolder);
	else if (home != nullptr && home[0] == '/')
		folders.push_back(std::string(home) + "/.local/share/" + kAddOnSubfolder);
	folders.push_back(QUIBO_INSTALLED_ADDON_DIR);
	return folders;
}

int32 InputServer::LoadAddOns(const std::vector<std::string>& folders)
{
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
		std::sort(names.begin(), names.end());
		for (const std::string& name : names) {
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

void InputServer::Shutdown(bigtime_t grace)
{
	fFilters.clear();
	const bigtime_t until = system_time() + grace;
	auto running = [this] {
		const std::set<std::string> now = thread_ids();
		for (const std::string& id : fFilterThreads) {
			if (now.count(id) != 0)
				return true;
		}
		return false;
	};
	while (running() && system_time() < until)
		snooze(5000);
}
