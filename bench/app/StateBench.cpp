// Save and load of a 100,000-entry playlist through the application object
// (the settings file on the local disk), printed as median of 15 runs.
#include "QuiboApp.h"
#include "QuiboPlayList.h"
#include "app/Message.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

// Takes a copy, so sorting leaves the caller's samples in run order. The list must not be empty;
// 15 values give index 7, the eighth smallest.
double Median(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

double Milliseconds(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
	        .count();
}

} // namespace

int main()
{
	// A writable array, because mkdtemp replaces the X's in place.
	char folder[] = "/tmp/quibo-bench-state.XXXXXX";
	if (!mkdtemp(folder))
		return 1;
	std::string root = folder;
	for (const char* sub : {"/run", "/config"})
		mkdir((root + sub).c_str(), 0700);
	// The environment is set before the application object exists, so that what it looks up there
	// leads to the temporary folder.
	setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
	setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
	unsetenv("DISPLAY");
	setenv("SDL_AUDIODRIVER", "dummy", 1);

	const int kEntries = 100000;
	BMessage refs;
	for (int i = 0; i < kEntries; i++) {
		entry_ref ref(2049, 1234567,
		              ("Some Artist - Track number " + std::to_string(i) + ".mp3").c_str());
		ref.directoryPath = "/home/user/Music/Some Artist/Some Album";
		refs.AddRef("refs", &ref);
	}

	std::vector<double> saves, loads;
	{
		QuiboApp app;
		for (int run = 0; run < 15; run++) {
			// Emptying and refilling stay outside both timings.
			app.PlayList()->Empty();
			app.AddRefs(&refs, "refs");
			auto start = std::chrono::steady_clock::now();
			app.SaveState();
			saves.push_back(Milliseconds(start));
			// The load reads back what the save just wrote, so the order matters, and the file is
			// probably still in the page cache.
			start = std::chrono::steady_clock::now();
			app.LoadState();
			loads.push_back(Milliseconds(start));
		}
	}
	// Throws if no state file was written, which ends the program before any figure is printed.
	auto size = std::filesystem::file_size(root + "/config/QuiboKeyboardPlayer/state");
	printf("settings file of %d entries: %.1f MB\n", kEntries, double(size) / 1e6);
	printf("save (flatten, write, fsync, rename): median %.2f ms  (target <= 50 ms)\n",
	       Median(saves));
	printf("load (read, unflatten, fill playlist): median %.2f ms  (target <= 50 ms)\n",
	       Median(loads));
	// The sum of the two medians, not the median of each run's total.
	printf("save + load: median %.2f ms\n", Median(saves) + Median(loads));
	std::filesystem::remove_all(root);
	return 0;
}
