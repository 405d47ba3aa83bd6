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
#include <cstdlib>
#include <string>

namespace
{

// Takes the commands without sending them anywhere, so the port never
// fills while the benchmark posts.
class CountingSlave : public QuiboSlave
{
public:
	void MessageReceived(BMessage* message) override
	{
		if (IsCommand(message->what))
			sCommands.fetch_add(1, std::memory_order_relaxed);
		else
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
	const int64 before = CountingSlave::sCommands.load();
	for (auto _ : state) {
		filter_result result = filter.Filter(&message, nullptr);
		benchmark::DoNotOptimize(result);
	}
	// Share of the presses that the slave took (the rest met a full port).
	snooze(20000);
	state.counters["taken"] =
	        double(CountingSlave::sCommands.load() - before) / double(state.iterations());
}

void BM_FilterMappedKey(benchmark::State& state)
{
	RunFilter(state, KeyMessage(B_KEY_DOWN, B_MEDIA_NEXT_KEY, 0));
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

KEYS_BENCH(BM_FilterMappedKey);
KEYS_BENCH(BM_FilterPassedOnMediaKey);
KEYS_BENCH(BM_FilterLetter);
KEYS_BENCH(BM_FilterKeyUp);
KEYS_BENCH(BM_InputServerPassedOnKey);

} // namespace

BENCHMARK_MAIN();
