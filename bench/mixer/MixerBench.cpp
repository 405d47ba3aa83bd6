// mixer_bench [seconds]: the system mixer's figures, for whichever backend
// the roster picks (QUIBO_MIXER forces one).
//
// - idle wake-ups: voluntary context switches of every thread of this
//   process (the main thread excepted: it is the one sleeping here) over
//   the given time (default 10 s), while a watcher is registered and
//   nothing changes: the target is 0;
// - the median time of a read of the volume and of a write through the web;
// - the time from a change made by another writer of the mixer to the
//   watcher's notice (the volume is put back afterwards);
// - the cost of software_mixer_gains(), the audio thread's per-period call.

#include "app/Looper.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "kernel/OS.h"
#include "media/MediaRoster.h"
#include "media/mixer/Mixer.h"
#include "media/mixer/ParameterWeb.h"
#include "media/mixer/SoftwareMixer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

struct ThreadCounts {
	std::string name;
	long voluntary = 0;
};

std::map<int, ThreadCounts> ReadThreads()
{
	std::map<int, ThreadCounts> threads;
	DIR* tasks = opendir("/proc/self/task");
	if (tasks == nullptr)
		return threads;
	while (dirent* entry = readdir(tasks)) {
		int tid = atoi(entry->d_name);
		if (tid <= 0)
			continue;
		std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
		ThreadCounts counts;
		std::string line;
		while (std::getline(status, line)) {
			if (line.rfind("Name:", 0) == 0)
				counts.name = line.substr(line.find_first_not_of(" \t", 5));
			else if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
				counts.voluntary = atol(line.c_str() + 24);
		}
		threads[tid] = counts;
	}
	closedir(tasks);
	return threads;
}

double MedianMicroseconds(std::vector<double> samples)
{
	std::sort(samples.begin(), samples.end());
	return samples.empty() ? 0 : samples[samples.size() / 2];
}

class Sink : public BLooper
{
public:
	Sink() : BLooper("notice sink") {}
	void MessageReceived(BMessage* message) override
	{
		if (message->what != B_MEDIA_PARAMETER_CHANGED)
			return;
		std::lock_guard lock(fLock);
		fCount++;
		fChanged.notify_all();
	}
	// Waits for the notice after `seen`; false after a second.
	bool WaitAfter(int seen)
	{
		std::unique_lock lock(fLock);
		return fChanged.wait_for(lock, std::chrono::seconds(1), [&] { return fCount > seen; });
	}
	int Count()
	{
		std::lock_guard lock(fLock);
		return fCount;
	}

private:
	std::mutex fLock;
	std::condition_variable fChanged;
	int fCount = 0;
};

} // namespace

int main(int argc, char** argv)
{
	int seconds = argc > 1 ? atoi(argv[1]) : 10;
	BMediaRoster* roster = BMediaRoster::Roster();
	media_node node;
	BParameterWeb* web = nullptr;
	if (roster->GetAudioOutput(&node) != B_OK || roster->GetParameterWebFor(node, &web) != B_OK) {
		fprintf(stderr, "mixer_bench: no mixer\n");
		return 1;
	}
	BParameter* volume = web->ParameterAt(2);
	auto* sink = new Sink;
	sink->Run();
	roster->StartWatching(BMessenger(sink));
	printf("mixer: %s\n", roster->MixerBackendName());

	// Reads and writes through the web (a write changes nothing audible:
	// it puts back what was read).
	std::vector<double> reads, writes;
	float values[2];
	for (int i = 0; i < 200; i++) {
		size_t size = sizeof(values);
		auto start = std::chrono::steady_clock::now();
		volume->GetValue(values, &size, nullptr);
		auto middle = std::chrono::steady_clock::now();
		volume->SetValue(values, sizeof(values), 0);
		auto end = std::chrono::steady_clock::now();
		reads.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
		writes.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
	}
	printf("read volume: median %.1f us\nwrite volume: median %.1f us\n", MedianMicroseconds(reads),
	       MedianMicroseconds(writes));

	// Another writer: a backend of its own, as another program would be.
	if (auto other = quibo::make_system_mixer(nullptr, nullptr)) {
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		std::vector<double> latencies;
		float original[2];
		size_t size = sizeof(original);
		volume->GetValue(original, &size, nullptr);
		for (int i = 0; i < 20; i++) {
			float changed[2] = {i % 2 ? 0.5f : 0.52f, i % 2 ? 0.5f : 0.52f};
			int seen = sink->Count();
			auto start = std::chrono::steady_clock::now();
			other->SetVolume(changed);
			if (sink->WaitAfter(seen))
				latencies.push_back(std::chrono::duration<double, std::micro>(
				                            std::chrono::steady_clock::now() - start)
				                            .count());
		}
		other->SetVolume(original);
		printf("change to notice: median %.1f us (%zu of 20 noticed)\n",
		       MedianMicroseconds(latencies), latencies.size());
	}

	constexpr int kCalls = 10000000;
	float gains[2];
	bool active = false;
	auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < kCalls; i++)
		active |= quibo::software_mixer_gains(gains);
	auto end = std::chrono::steady_clock::now();
	printf("software_mixer_gains: %.2f ns a call (%s)\n",
	       std::chrono::duration<double, std::nano>(end - start).count() / kCalls,
	       active ? "software mixer in use" : "not in use");

	// Let the notices of our own writes settle, then count.
	std::this_thread::sleep_for(std::chrono::seconds(1));
	int self = int(gettid());
	auto before = ReadThreads();
	std::this_thread::sleep_for(std::chrono::seconds(seconds));
	auto after = ReadThreads();
	long total = 0;
	printf("idle wake-ups over %d s (voluntary context switches):\n", seconds);
	for (const auto& [tid, counts] : after) {
		if (tid == self)
			continue;
		long delta = counts.voluntary - (before.count(tid) ? before[tid].voluntary : 0);
		total += delta;
		printf("  thread %-16s %ld\n", counts.name.c_str(), delta);
	}
	printf("idle wake-ups total: %ld\n", total);

	roster->StopWatching(BMessenger(sink));
	if (sink->Lock())
		sink->Quit();
	delete web;
	return 0;
}
