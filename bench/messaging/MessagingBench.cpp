// Messaging benchmarks. Before Google Benchmark runs the in-process cases,
// the program measures round trips to a child process and prints median
// and p99: a send with reply by signature, and a bare Unix socket round trip
// of the same size as the reference; then a send with reply to the
// program's own signature.
#include "app/AppDefs.h"
#include "app/Application.h"
#include "app/Ipc.h"
#include "app/Looper.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "kernel/RealTime.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

const char* const kEchoSignature = "application/x-vnd.Quibo-BenchEcho";
constexpr int kRoundTrips = 20000;

class EchoApp : public BApplication
{
public:
	EchoApp() : BApplication(kEchoSignature) {}
	void MessageReceived(BMessage* message) override
	{
		if (message->what == FourCC("ping")) {
			message->SendReply(FourCC("pong"));
			return;
		}
		BApplication::MessageReceived(message);
	}
};

void PrintFigures(const char* what, std::vector<bigtime_t>& samples)
{
	std::sort(samples.begin(), samples.end());
	bigtime_t median = samples[samples.size() / 2];
	bigtime_t p99 = samples[samples.size() * 99 / 100];
	printf("%-44s median %4lld us   p99 %4lld us   (%zu round trips)\n", what,
	       static_cast<long long>(median), static_cast<long long>(p99), samples.size());
}

// Pings the messenger's target with replies, after a warm-up, and prints
// the round trips; timeout applies to delivery and reply alike.
void TimeRoundTrips(BMessenger& messenger, const char* what, bigtime_t timeout)
{
	std::vector<bigtime_t> samples;
	BMessage ping(FourCC("ping")), reply;
	for (int i = 0; i < 1000; i++)
		messenger.SendMessage(&ping, &reply, timeout, timeout);
	for (int i = 0; i < kRoundTrips; i++) {
		bigtime_t start = quibo::real_time();
		messenger.SendMessage(&ping, &reply, timeout, timeout);
		samples.push_back(quibo::real_time() - start);
	}
	PrintFigures(what, samples);
}

// Round trips of 64 bytes over a socketpair to a child that echoes them.
void MeasureBareSocket()
{
	int fds[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
		return;
	pid_t child = fork();
	if (child == 0) {
		close(fds[0]);
		char buffer[64];
		while (recv(fds[1], buffer, sizeof(buffer), MSG_WAITALL) == ssize_t(sizeof(buffer)))
			send(fds[1], buffer, sizeof(buffer), MSG_NOSIGNAL);
		_exit(0);
	}
	close(fds[1]);
	char buffer[64] = {};
	std::vector<bigtime_t> samples;
	for (int i = 0; i < kRoundTrips; i++) {
		bigtime_t start = quibo::real_time();
		send(fds[0], buffer, sizeof(buffer), MSG_NOSIGNAL);
		recv(fds[0], buffer, sizeof(buffer), MSG_WAITALL);
		samples.push_back(quibo::real_time() - start);
	}
	close(fds[0]);
	waitpid(child, nullptr, 0);
	PrintFigures("bare Unix socket round trip (reference)", samples);
}

void MeasureRemoteSend()
{
	pid_t child = fork();
	if (child == 0) {
		EchoApp app;
		app.Run();
		_exit(0);
	}
	bigtime_t deadline = quibo::real_time() + 5000000;
	while (quibo::remote_connect(kEchoSignature, nullptr) != B_OK) {
		if (quibo::real_time() > deadline) {
			fprintf(stderr, "the echo application did not start\n");
			kill(child, SIGKILL);
			return;
		}
		snooze(2000);
	}
	BMessenger messenger(kEchoSignature);
	TimeRoundTrips(messenger, "send with reply by signature, no timeouts", B_INFINITE_TIMEOUT);
	TimeRoundTrips(messenger, "send with reply by signature, 1 s timeouts", 1000000);
	messenger.SendMessage(B_QUIT_REQUESTED);
	waitpid(child, nullptr, 0);
}

// The program's own application, by its signature, from another thread of
// the program: the messenger delivers to its looper.
void MeasureOwnSignatureSend()
{
	std::atomic<bool> running{false};
	std::thread runner([&] {
		EchoApp app;
		running = true;
		app.Run();
	});
	while (!running)
		snooze(1000);
	BMessenger messenger(kEchoSignature);
	TimeRoundTrips(messenger, "send with reply to the program's own signature", B_INFINITE_TIMEOUT);
	messenger.SendMessage(B_QUIT_REQUESTED);
	runner.join();
}

// A looper that counts what it handles, so the sender can wait for it.
class Counter : public BLooper
{
public:
	void MessageReceived(BMessage*) override { fHandled.fetch_add(1, std::memory_order_release); }
	std::atomic<int64> fHandled{0};
};

void BM_PostToHandle(benchmark::State& state)
{
	auto* looper = new Counter;
	looper->Run();
	int64 sent = 0;
	for (auto _ : state) {
		looper->PostMessage(FourCC("tick"));
		sent++;
		while (looper->fHandled.load(std::memory_order_acquire) < sent) {
		}
	}
	looper->Lock();
	looper->Quit();
}
BENCHMARK(BM_PostToHandle)->UseRealTime();

class Replier : public BLooper
{
public:
	void MessageReceived(BMessage* message) override { message->SendReply(FourCC("pong")); }
};

void BM_LocalSendWithReply(benchmark::State& state)
{
	auto* looper = new Replier;
	looper->Run();
	BMessenger messenger(looper);
	BMessage ping(FourCC("ping")), reply;
	for (auto _ : state)
		messenger.SendMessage(&ping, &reply);
	looper->Lock();
	looper->Quit();
}
BENCHMARK(BM_LocalSendWithReply)->UseRealTime();

BMessage HundredThousandRefs()
{
	BMessage message(FourCC("sett"));
	std::string folder = "/home/user/Music/Some Artist/Some Album";
	for (int i = 0; i < 100000; i++) {
		entry_ref ref(2049, 1000000 + i / 12, ("Track " + std::to_string(i) + ".ogg").c_str());
		ref.directoryPath = folder;
		message.AddRef("refs", &ref);
	}
	return message;
}

void BM_FlattenUnflatten100kRefs(benchmark::State& state)
{
	BMessage message = HundredThousandRefs();
	std::string flat;
	for (auto _ : state) {
		message.Flatten(&flat);
		BMessage copy;
		if (copy.Unflatten(flat.data(), flat.size()) != B_OK)
			state.SkipWithError("unflatten failed");
		benchmark::DoNotOptimize(copy);
	}
	state.counters["bytes"] = double(flat.size());
}
BENCHMARK(BM_FlattenUnflatten100kRefs)->Unit(benchmark::kMillisecond);

void BM_ReadBack100kRefs(benchmark::State& state)
{
	BMessage message = HundredThousandRefs();
	for (auto _ : state) {
		entry_ref ref;
		for (int32 i = 0; message.FindRef("refs", i, &ref) == B_OK; i++)
			benchmark::DoNotOptimize(ref);
	}
}
BENCHMARK(BM_ReadBack100kRefs)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
	char pattern[] = "/tmp/quibo-bench-XXXXXX";
	if (mkdtemp(pattern) == nullptr)
		return 1;
	setenv("XDG_RUNTIME_DIR", pattern, 1);
	// Both children are forked before this process has any thread.
	MeasureBareSocket();
	MeasureRemoteSend();
	MeasureOwnSignatureSend();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	std::system((std::string("rm -rf ") + pattern).c_str());
	return 0;
}
