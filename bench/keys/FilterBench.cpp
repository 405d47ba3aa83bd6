// Time of QuiboFilter::Filter per event, on the input server's event
// thread: a mapped key (read two fields, post to the slave), a key that is
// passed on, a key-up; and the whole pass of the input server (build the
// message, run the loaded add-on) for a passed-on key.
#include "InputServer.h"
#include "QuiboFilter.h"
#include "QuiboSlave.h"
#include "app/AppDefs.h"
#include "app/Message.h"
#include "input/InputDefs.h"
#include "kernel/OS.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{

// Takes the commands and counts them instead of sending them anywhere.
class CountingSlave : public QuiboSlave
{
public:
	void MessageReceived(BMessage* message) override
	{
		if (IsCommand(message->what))
			sCommands.fetch_add(1, std::memory_order_relaxed);
		else
			// The rest goes past the slave, which would send it on.
			// NOLINTNEXTLINE(bugprone-parent-virtual-call)
			BLooper::MessageReceived(message);
	}
	static std::atomic<int64> sCommands;
};

std::atomic<int64> CountingSlave::sCommands{0};

BMessage KeyMessage(uint32 what, int32 key, int32 modifiers)
{
	BMessage message(what);
	message.AddInt64("when", 0);
	message.AddInt32("key", key);
	message.AddInt32("modifiers", modifiers);
	return message;
}

void RunFilter(benchmark::State& state, BMessage message)
{
	QuiboFilter filter(new CountingSlave);
	for (auto _ : state) {
		filter_result result = filter.Filter(&message, nullptr);
		benchmark::DoNotOptimize(result);
	}
}

// Posts go into the slave's port; the port is drained between batches of 50
// presses, off the clock, so every timed press is a real post (none meets a
// full port). The time shown is per batch; "per_press" is per press.
void BM_FilterMappedKey(benchmark::State& state)
{
	constexpr int kBatch = 50;
	QuiboFilter filter(new CountingSlave);
	BMessage message = KeyMessage(B_KEY_DOWN, B_MEDIA_NEXT_KEY, 0);
	int64 expected = CountingSlave::sCommands.load();
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now();
		for (int i = 0; i < kBatch; i++) {
			filter_result result = filter.Filter(&message, nullptr);
			benchmark::DoNotOptimize(result);
		}
		const auto end = std::chrono::steady_clock::now();
		state.SetIterationTime(std::chrono::duration<double>(end - start).count());
		expected += kBatch;
		while (CountingSlave::sCommands.load() < expected)
			std::this_thread::yield();
	}
	// Time per press: the batch time divided by its presses.
	state.counters["per_press"] =
	        benchmark::Counter(double(kBatch), benchmark::Counter::kIsIterationInvariantRate |
	                                                   benchmark::Counter::kInvert);
}

void BM_FilterPassedOnMediaKey(benchmark::State& state)
{
	RunFilter(state, KeyMessage(B_KEY_DOWN, B_MEDIA_MUTE_KEY, B_SHIFT_KEY));
}

void BM_FilterLetter(benchmark::State& state)
{
	RunFilter(state, KeyMessage(B_KEY_DOWN, 30, 0));
}

void BM_FilterKeyUp(benchmark::State& state)
{
	RunFilter(state, KeyMessage(B_KEY_UP, B_MEDIA_NEXT_KEY, 0));
}

// The input server's own pass with the built add-on loaded from disk.
void BM_InputServerPassedOnKey(benchmark::State& state)
{
	const char* build = getenv("QUIBO_BUILD_DIR");
	InputServer server;
	if (server.LoadAddOns({std::string(build != nullptr ? build : ".") +
	                       "/add-ons/input_server/filters"}) != 1) {
		state.SkipWithError("the add-on did not load (set QUIBO_BUILD_DIR)");
		return;
	}
	key_event event{true, false, B_MEDIA_MUTE_KEY, B_SHIFT_KEY, 0, false};
	for (auto _ : state) {
		filter_result result = server.Filter(event);
		benchmark::DoNotOptimize(result);
	}
	server.Shutdown(1000000);
}

#define KEYS_BENCH(name)                                                                           \
	BENCHMARK(name)->Repetitions(9)->ReportAggregatesOnly(true)->DisplayAggregatesOnly(true)

KEYS_BENCH(BM_FilterMappedKey)->UseManualTime();
KEYS_BENCH(BM_FilterPassedOnMediaKey);
KEYS_BENCH(BM_FilterLetter);
KEYS_BENCH(BM_FilterKeyUp);
KEYS_BENCH(BM_InputServerPassedOnKey);

} // namespace

BENCHMARK_MAIN();
