// How soon the player program goes silent and paused when the device it
// plays on goes away: a null sink of the bench's own is made the default,
// the player plays a tone into it, and the sink is unloaded (as a USB card
// or a headset leaving). Silence is the server's word that the stream is
// corked (the server rescues the stream onto the remaining sink, where it
// would go on playing); paused is the player's message window saying
// "output gone: paused". Five rounds per build, each on a new sink, the
// player resumed onto it with Play. Needs a pulse server and an X server
// (bench/sound/unplug.sh starts them).
//   unplug_bench BUILD_DIR...
#include "PrivateHome.h"
#include "app/AppDefs.h"
#include "app/Message.h"
#include "app/Messenger.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <pulse/pulseaudio.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

const char* const kSignature = "application/x-vnd.Quorbin-QuiboKeyboard-Player";
const int kRounds = 5;
// Past this the figure is "never".
const double kGiveUp = 3000;

using Clock = std::chrono::steady_clock;

std::string Shell(const std::string& command)
{
	std::string out;
	FILE* pipe = popen(command.c_str(), "r");
	if (pipe == nullptr)
		return out;
	char buffer[512];
	while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
		out += buffer;
	pclose(pipe);
	while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
		out.pop_back();
	return out;
}

double Since(Clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string MessageText()
{
	BMessage request(B_GET_PROPERTY), reply;
	request.AddSpecifier("Text");
	request.AddSpecifier("View", int32(0));
	request.AddSpecifier("Window", "Message");
	BMessenger player(kSignature);
	if (player.SendMessage(&request, &reply, 200000, 200000) != B_OK)
		return "";
	const char* text = nullptr;
	return reply.FindString("result", &text) == B_OK && text != nullptr ? text : "";
}

// The one playback stream: its index, sink index and whether it is corked.
struct Stream {
	int index = -1;
	int sink = -1;
	bool corked = false;
};

Stream PlayerStream()
{
	Stream stream;
	std::string line = Shell("pactl list short sink-inputs | head -n 1");
	if (sscanf(line.c_str(), "%d %d", &stream.index, &stream.sink) != 2)
		stream.index = -1;
	return stream;
}

// A libpulse connection of the bench's own: the module is unloaded from
// here, and the stream's corking heard from the server's events.
class Server
{
public:
	Server()
	{
		fLoop = pa_mainloop_new();
		fContext = pa_context_new(pa_mainloop_get_api(fLoop), "unplug bench");
		pa_context_connect(fContext, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
		while (pa_context_get_state(fContext) != PA_CONTEXT_READY &&
		       PA_CONTEXT_IS_GOOD(pa_context_get_state(fContext)))
			pa_mainloop_iterate(fLoop, 1, nullptr);
		pa_context_set_subscribe_callback(fContext, Event, this);
		Forget(pa_context_subscribe(fContext, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
	}
	~Server()
	{
		pa_context_disconnect(fContext);
		pa_context_unref(fContext);
		pa_mainloop_free(fLoop);
	}

	// Unloads the module; the milliseconds until the stream was corked and
	// until the window said so (kGiveUp for never).
	void Unplug(uint32_t module, int stream, double* silent, double* paused)
	{
		// What the server said before (the last round's pause) is heard
		// first: a round trip, answered after it.
		fStream = -1;
		bool answered = false;
		Forget(pa_context_get_server_info(
		        fContext,
		        [](pa_context*, const pa_server_info*, void* done) {
			        *static_cast<bool*>(done) = true;
		        },
		        &answered));
		while (!answered)
			pa_mainloop_iterate(fLoop, 1, nullptr);
		while (pa_mainloop_iterate(fLoop, 0, nullptr) > 0) {
		}
		fStream = stream;
		fCorkedAt = -1;
		Clock::time_point start = Clock::now();
		fStart = start;
		Forget(pa_context_unload_module(fContext, module, nullptr, nullptr));
		*paused = kGiveUp;
		while (Since(start) < kGiveUp && (fCorkedAt < 0 || *paused == kGiveUp)) {
			pa_mainloop_iterate(fLoop, 0, nullptr);
			if (*paused == kGiveUp && MessageText() == "output gone: paused")
				*paused = Since(start);
			std::this_thread::sleep_for(std::chrono::microseconds(500));
		}
		*silent = fCorkedAt < 0 ? kGiveUp : fCorkedAt;
	}

private:
	static void Forget(pa_operation* operation)
	{
		if (operation != nullptr)
			pa_operation_unref(operation);
	}
	static void Event(pa_context* context, pa_subscription_event_type_t event, uint32_t index,
	                  void* data)
	{
		auto* self = static_cast<Server*>(data);
		if (int(index) == self->fStream &&
		    (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE)
			Forget(pa_context_get_sink_input_info(context, index, Found, self));
	}
	static void Found(pa_context*, const pa_sink_input_info* info, int eol, void* data)
	{
		auto* self = static_cast<Server*>(data);
		if (eol == 0 && info != nullptr && int(info->index) == self->fStream && info->corked &&
		    self->fCorkedAt < 0)
			self->fCorkedAt = Since(self->fStart);
	}

	pa_mainloop* fLoop;
	pa_context* fContext;
	int fStream = -1;
	double fCorkedAt = -1;
	Clock::time_point fStart;
};

std::string Figure(double milliseconds)
{
	if (milliseconds >= kGiveUp)
		return "never (within 3 s)";
	char text[32];
	snprintf(text, sizeof(text), "%.1f ms", milliseconds);
	return text;
}

void Measure(const std::string& build)
{
	std::string home = make_private_home("unplug-bench", build);
	std::string tone = home + "/music/tone.wav";
	Shell("sox -n -r 44100 -c 2 '" + tone + "' synth 600 sine 440");
	std::string main = Shell("pactl get-default-sink");
	Server server;
	std::vector<double> silent, paused;
	pid_t player = -1;
	for (int round = 0; round < kRounds; round++) {
		std::string name = "bench_unplugged" + std::to_string(round);
		uint32_t module = uint32_t(std::stoul(
		        Shell("pactl load-module module-null-sink sink_name=" + name + " rate=48000")));
		Shell("pactl set-default-sink " + name);
		std::string sink =
		        Shell("pactl list short sinks | awk '$2 == \"" + name + "\" { print $1 }'");
		// Started on the new default: the file at the first round, else Play.
		if (round == 0) {
			player = fork();
			if (player == 0) {
				if (freopen((home + "/player.log").c_str(), "w", stderr) == nullptr)
					_exit(126);
				std::string program = build + "/bin/QuiboKeyboardPlayer";
				execl(program.c_str(), program.c_str(), tone.c_str(), nullptr);
				_exit(127);
			}
		} else {
			Shell(build + "/bin/quibo-send play >/dev/null 2>&1");
		}
		Stream stream;
		Clock::time_point waited = Clock::now();
		while (Since(waited) < 10000) {
			stream = PlayerStream();
			if (stream.index >= 0 && std::to_string(stream.sink) == sink)
				break;
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		// A second of play, and another text in the window, then the sink
		// goes.
		std::this_thread::sleep_for(std::chrono::seconds(1));
		Shell(build + "/bin/quibo-send rand >/dev/null 2>&1");
		while (MessageText() != "playlist shuffled" && Since(waited) < 20000)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		double quiet = kGiveUp, stopped = kGiveUp;
		server.Unplug(module, stream.index, &quiet, &stopped);
		silent.push_back(quiet);
		paused.push_back(stopped);
		Shell("pactl set-default-sink " + main);
		// The next round starts from a pause (a build that does not pause
		// plays on: paused here).
		Shell(build + "/bin/quibo-send paus >/dev/null 2>&1");
	}
	kill(player, SIGTERM);
	waitpid(player, nullptr, 0);
	std::sort(silent.begin(), silent.end());
	std::sort(paused.begin(), paused.end());
	printf("%s\n  unplug -> silence: median %s, worst %s\n"
	       "  unplug -> \"output gone: paused\": median %s, worst %s  (%d rounds)\n",
	       build.c_str(), Figure(silent[kRounds / 2]).c_str(), Figure(silent.back()).c_str(),
	       Figure(paused[kRounds / 2]).c_str(), Figure(paused.back()).c_str(), kRounds);
	Shell("rm -rf '" + home + "'");
}

} // namespace

int main(int argc, char** argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: unplug_bench BUILD_DIR...\n");
		return 2;
	}
	for (int i = 1; i < argc; i++)
		Measure(argv[i]);
	printf("(target: <= 100 ms to silence and paused)\n");
	return 0;
}
