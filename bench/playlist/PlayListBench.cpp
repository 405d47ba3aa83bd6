// Prints the playlist's and the file collection's figures against their
// targets: Add of 100,000 references, Shuffle of 1,000,000, GetNext and
// ContainsFile at the end of 100,000 entries, expanding a 10,000-line
// playlist file, opening a 10 KB playlist file that names itself 1,000
// times before one real file (and going on to the next file), and a name
// query over 100,000 files against `find DIR -name PATTERN` on the same
// tree in the same run.
//
// Usage: bench_playlist [SCRATCH-FOLDER]   (default: the current folder)

#include "FileCollection.h"
#include "QuiboPlayList.h"
#include "media/AudioFile.h"
#include "storage/Entry.h"
#include "storage/Query.h"
#include "storage/Volume.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double Milliseconds(const std::function<void()>& work)
{
	auto start = Clock::now();
	work();
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median of runs, each prepared afresh outside the timing.
double Median(int runs, const std::function<void()>& prepare, const std::function<void()>& work)
{
	std::vector<double> times;
	for (int i = 0; i < runs; i++) {
		prepare();
		times.push_back(Milliseconds(work));
	}
	std::sort(times.begin(), times.end());
	return times[times.size() / 2];
}

void Report(const char* what, double milliseconds, double target)
{
	printf("%-52s %10.3f ms   (target <= %g ms) %s\n", what, milliseconds, target,
	       milliseconds <= target ? "ok" : "OVER");
}

std::vector<entry_ref> MakeRefs(size_t count)
{
	std::vector<entry_ref> refs;
	refs.reserve(count);
	for (size_t i = 0; i < count; i++) {
		entry_ref ref(2049, int64(1000 + i / 100), ("track " + std::to_string(i) + ".mp3").c_str());
		ref.directoryPath = "/home/somebody/Music/Artist " + std::to_string(i / 100);
		refs.push_back(ref);
	}
	return refs;
}

void ListFigures()
{
	std::vector<entry_ref> refs = MakeRefs(100000);
	QuiboPlayList list;
	Report("Add 100,000 refs without expansion",
	       Median(
	               11, [&] { list.Empty(); }, [&] { list.Add(refs, false); }),
	       10);

	std::vector<entry_ref> million = MakeRefs(1000000);
	QuiboPlayList big;
	big.Add(million, false);
	Report("Shuffle 1,000,000 entries",
	       Median(
	               5, [] {}, [&] { big.Shuffle(); }),
	       100);

	// The audio test is the player's; here every candidate counts as audio
	// so that the figure is the list's own work.
	quibo::SetAudioFileTest([](const entry_ref&) { return true; });
	QuiboPlayList ordered;
	ordered.Add(refs, false);
	entry_ref found;
	bool ok = true;
	Report("GetNext at the end of 100,000 entries",
	       Median(
	               101, [] {}, [&] { ok &= ordered.GetNext(refs[refs.size() - 2], &found); }),
	       1);
	entry_ref absent(1, 1, "absent");
	Report("ContainsFile of an absent ref, 100,000 entries",
	       Median(
	               101, [] {}, [&] { ok &= !ordered.ContainsFile(absent); }),
	       1);
	Report("ContainsFile of the last entry, 100,000 entries",
	       Median(
	               101, [] {}, [&] { ok &= ordered.ContainsFile(refs.back()); }),
	       1);
	quibo::SetAudioFileTest(nullptr);
	if (!ok)
		printf("  (unexpected results)\n");
}

void ExpandFigure(const std::string& scratch)
{
	std::string folder = scratch + "/expand";
	std::filesystem::create_directories(folder + "/Album A");
	std::filesystem::create_directories(folder + "/Album B");
	std::ofstream list(folder + "/big.m3u");
	list << "#EXTM3U\n";
	for (int i = 0; i < 10000; i++) {
		std::string name =
		        "Album " + std::string(i % 2 ? "A" : "B") + "/song " + std::to_string(i) + ".mp3";
		std::ofstream(folder + "/" + name) << "x";
		// Half relative, half absolute, as players write them.
		list << (i % 4 == 0 ? folder + "/" + name : name) << "\n";
	}
	list.close();
	char cwd[PATH_MAX];
	if (getcwd(cwd, sizeof(cwd)) == nullptr)
		cwd[0] = '\0';
	entry_ref ref;
	BEntry((folder + "/big.m3u").c_str()).GetRef(&ref);
	std::vector<entry_ref> out;
	double time = Median(
	        9, [&] { out.clear(); }, [&] { ExpandRef(ref, out); });
	Report("ExpandRef of a 10,000-line playlist file", time, 50);
	if (out.size() != 10000)
		printf("  (expanded to %zu refs, not 10000)\n", out.size());
	// Of which: the player's audio test of the playlist file itself, and
	// the reading of its lines.
	bool audio = true;
	printf("%-52s %10.3f ms\n", "  of which IsAudioFile of the playlist file",
	       Median(
	               9, [] {}, [&] { audio = quibo::is_audio_file(ref); }));
	printf("%-52s %10.3f ms\n", "  of which ReadPlaylistFile",
	       Median(
	               9, [&] { out.clear(); }, [&] { ReadPlaylistFile(ref, out); }));
	if (audio)
		printf("  (the playlist file passed the audio test)\n");
	(void)chdir(cwd);
}

// A 50 ms mono WAV file, so that the player's own audio test passes.
std::string WavFile()
{
	const uint32_t rate = 8000;
	const uint32_t dataSize = rate * 2 / 20;
	std::string bytes = "RIFF";
	auto put = [&](uint32_t value, int size) {
		for (int i = 0; i < size; i++)
			bytes += char((value >> (8 * i)) & 0xFF);
	};
	put(36 + dataSize, 4);
	bytes += "WAVEfmt ";
	put(16, 4);
	put(1, 2);
	put(1, 2);
	put(rate, 4);
	put(rate * 2, 4);
	put(2, 2);
	put(16, 2);
	bytes += "data";
	put(dataSize, 4);
	bytes.append(dataSize, '\0');
	return bytes;
}

// What opening the file with the program does (an examining Add of the one
// reference, then GetFirst), and GetNext from a file into the playlist file
// standing unexamined behind it, both with the player's audio test.
void SelfNamingFigure(const std::string& scratch)
{
	std::string folder = scratch + "/self";
	std::filesystem::create_directories(folder);
	std::ofstream(folder + "/song.wav") << WavFile();
	std::ofstream(folder + "/before.wav") << WavFile();
	{
		std::ofstream list(folder + "/loops.m3u");
		for (int i = 0; i < 1000; i++)
			list << "loops.m3u\n";
		list << "song.wav\n";
	}
	char cwd[PATH_MAX];
	if (getcwd(cwd, sizeof(cwd)) == nullptr)
		cwd[0] = '\0';
	entry_ref ref, before;
	BEntry((folder + "/loops.m3u").c_str()).GetRef(&ref);
	BEntry((folder + "/before.wav").c_str()).GetRef(&before);
	auto outcome = [](bool found, const entry_ref& file, const QuiboPlayList& list) {
		printf("  (%s, %d entries after)\n",
		       found ? ("found " + file.name).c_str() : "nothing found", list.CountItems());
	};

	QuiboPlayList opened;
	entry_ref first;
	bool found = false;
	Report("Open a self-naming 10 KB playlist file", Milliseconds([&] {
		       opened.Add(std::vector<entry_ref>{ref}, true);
		       found = opened.GetFirst(&first);
	       }),
	       100);
	outcome(found, first, opened);

	QuiboPlayList reached;
	reached.Add(std::vector<entry_ref>{before, ref}, false);
	entry_ref next;
	Report("GetNext into a self-naming 10 KB playlist file",
	       Milliseconds([&] { found = reached.GetNext(before, &next); }), 100);
	outcome(found, next, reached);
	(void)chdir(cwd);
}

void QueryFigure(const std::string& scratch)
{
	std::string tree = scratch + "/tree";
	if (!std::filesystem::exists(tree + "/done")) {
		for (int a = 0; a < 10; a++)
			for (int b = 0; b < 10; b++) {
				std::string folder = tree + "/" + std::to_string(a) + "/" + std::to_string(b);
				std::filesystem::create_directories(folder);
				for (int i = 0; i < 1000; i++)
					std::ofstream(folder + "/file " + std::to_string(i) + ".mp3");
			}
		std::ofstream(tree + "/done");
	}
	BVolume::Description description;
	description.root = std::filesystem::canonical(tree);
	description.persistent = description.knowsQuery = true;
	BVolume volume;
	volume._SetTo(description);

	const char* pattern = "*7.mp3";
	std::string command = "find '" + tree + "' -name '" + pattern + "' > /dev/null";
	size_t matches = 0;
	auto query = [&] {
		BQuery q;
		q.SetPredicate((std::string("name==\"") + pattern + "\"").c_str());
		q.SetVolume(&volume);
		q.Fetch();
		entry_ref ref;
		matches = 0;
		while (q.GetNextRef(&ref) == B_OK)
			matches++;
	};
	// Warm the caches, then alternate.
	query();
	(void)!system(command.c_str());
	std::vector<double> ours, theirs;
	for (int i = 0; i < 7; i++) {
		ours.push_back(Milliseconds(query));
		theirs.push_back(Milliseconds([&] { (void)!system(command.c_str()); }));
	}
	std::sort(ours.begin(), ours.end());
	std::sort(theirs.begin(), theirs.end());
	double ourTime = ours[ours.size() / 2];
	double findTime = theirs[theirs.size() / 2];
	printf("%-52s %10.3f ms   (%zu matches)\n", "BQuery name==\"*7.mp3\" over 100,000 files",
	       ourTime, matches);
	printf("%-52s %10.3f ms\n", "find DIR -name '*7.mp3' (same tree)", findTime);
	printf("%-52s %10.2f      (target <= 1.5) %s\n", "ratio query / find", ourTime / findTime,
	       ourTime / findTime <= 1.5 ? "ok" : "OVER");
}

} // namespace

int main(int argc, char** argv)
{
	std::string scratch = argc > 1 ? argv[1] : ".";
	scratch += "/playlist-bench";
	std::filesystem::create_directories(scratch);
	scratch = std::filesystem::canonical(scratch);
	ListFigures();
	ExpandFigure(scratch);
	SelfNamingFigure(scratch);
	QueryFigure(scratch);
	std::filesystem::remove_all(scratch + "/expand");
	std::filesystem::remove_all(scratch + "/self");
	return 0;
}
