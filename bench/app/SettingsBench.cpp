// What reading the settings file adds to the player's start: the whole of
// it (finding the path, reading and parsing the file, naming bad lines) is
// Settings::DefaultPath and Settings::Read in the application's
// constructor, which a build without a settings file does not do at all.
// Timed here for no file, the installed example (comments only) and a file
// that sets every key with a bad and an unknown line; median and slowest of
// 500 reads each, the first (the file not yet in memory) apart.
#include "Settings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

double Microseconds(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
	        .count();
}

void Measure(const char* what, const std::string& path, FILE* errors)
{
	std::vector<double> times;
	for (int run = 0; run < 501; run++) {
		const auto start = std::chrono::steady_clock::now();
		Settings settings;
		const std::string found = Settings::DefaultPath();
		settings.Read(found.c_str(), errors);
		times.push_back(Microseconds(start));
		if (found != path)
			fprintf(stderr, "the settings are looked for in %s, not %s\n", found.c_str(),
			        path.c_str());
	}
	const double first = times.front();
	times.erase(times.begin());
	std::sort(times.begin(), times.end());
	printf("%-44s first %7.1f us  median %6.1f us  slowest %7.1f us  (target <= 1000 us)\n", what,
	       first, times[times.size() / 2], times.back());
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: bench_app_settings EXAMPLE (data/settings.conf)\n");
		return 2;
	}
	char folder[] = "/tmp/quibo-bench-settings.XXXXXX";
	if (!mkdtemp(folder))
		return 1;
	const std::string root = folder;
	setenv("XDG_CONFIG_HOME", root.c_str(), 1);
	std::filesystem::create_directories(root + "/QuiboKeyboardPlayer");
	const std::string path = root + "/QuiboKeyboardPlayer/settings.conf";
	FILE* errors = fopen("/dev/null", "w");

	Measure("no settings file", path, errors);
	std::filesystem::copy_file(argv[1], path);
	Measure("the installed example", path, errors);
	std::ofstream(path, std::ios::app) << "replaygain = track\nreplaygain-preamp = -3\n"
	                                      "untagged-gain = -6.5\nseek-step = 5\n"
	                                      "seek-step = ten\nvolume = 11\n";
	Measure("every key set, a bad and an unknown line", path, errors);

	fclose(errors);
	std::filesystem::remove_all(root);
	return 0;
}
