// Prints the playback engine's figures:
//   cpu    CPU time per second of audio while the player plays a long MP3
//          and FLAC into the null sink, flat out, against `ffmpeg -i FILE
//          -f null -` on the same files (ratio; target <= 1.3).
//   gap    silence at the stream's output between the end of one file and
//          the start of the next, loaded and played on the end-of-file
//          notice as the application does (target <= 10 ms).
//   start  from posting 'load' with "play" true to the first sound at the
//          stream's output, once the stream runs (target <= 10 ms).
//   next   from posting 'load' with "play" while a file plays (some 400 ms
//          queued in the server) to the new file's first sound at the
//          sink's monitor, placed on this clock by the server's latency
//          (target <= 15 ms; needs a sound server).
//   idle   voluntary context switches of the whole process over 10 s once
//          the last file has ended (target 0).
//   probe  IsAudioFile on each format and on a 10,000-line playlist.
//   speed  CPU time while a FLAC file plays at 1.5 against at 1, per second
//          heard and per second of the file (ratio per second heard;
//          target <= 1.5).
//   loudness  CPU time per second while a tagged FLAC file plays with its
//          -6 dB track gain applied against loudness off (target <= 1.05).
// Usage: player_bench [cpu|gap|start|next|idle|probe|speed|loudness]... [--minutes N]
// (all, 10 min). The cpu, speed and loudness figures run the stream flat
// out (QUIBO_AUDIO_SINK=null-fast): what they measure is the decode, fill,
// convert and mix path, not waiting.
// QUIBO_AUDIO_SINK=pulse (or null, sdl) player_bench cpu plays in real time
// through that output instead. The other figures use the sound server when
// there is one (PulseAudio in scripts/test), else the real-time null sink.
#include "QuiboPlayer.h"
#include "Silence.h"
#include "SoundServer.h"
#include "SyntheticExtractor.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "kernel/OS.h"
#include "media/AudioFile.h"
#include "media/output/AudioOutput.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using quibo::testing::ref_for;
using quibo::testing::TempFolder;

namespace
{

bigtime_t cpu_time(int who)
{
	rusage usage{};
	getrusage(who, &usage);
	return bigtime_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 +
	       usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

// Waits for end-of-file notices; optionally answers one by loading the
// next file with "play" true, as the application does.
class Follower : public BLooper
{
public:
	Follower() : BLooper("follower") {}

	void MessageReceived(BMessage* message) override
	{
		if (message->what != PlayerProtocol::kEndOfFileNotice)
			return;
		if (fNext.name.size() > 0) {
			BMessage load(PlayerProtocol::kLoad);
			load.AddRef("ref", &fNext);
			load.AddBool("play", true);
			fPlayer.SendMessage(&load);
			fNext = entry_ref();
		}
		std::lock_guard lock(fLock);
		fEnded++;
		fChanged.notify_all();
	}

	bool WaitForEnds(int count, bigtime_t timeout)
	{
		std::unique_lock lock(fLock);
		return fChanged.wait_for(lock, std::chrono::microseconds(timeout),
		                         [&] { return fEnded >= count; });
	}

	BMessenger fPlayer;
	entry_ref fNext;

private:
	std::mutex fLock;
	std::condition_variable fChanged;
	int fEnded = 0;
};

struct Session {
	Session()
	{
		player = new QuiboPlayer("Player");
		player->Run();
		messenger = BMessenger(player);
		follower = new Follower;
		follower->fPlayer = messenger;
		follower->Run();
		BMessage request(PlayerProtocol::kRegister), reply;
		request.AddMessenger("messenger", BMessenger(follower));
		messenger.SendMessage(&request, &reply);
	}
	~Session()
	{
		if (player->Lock())
			player->Quit();
		if (follower->Lock())
			follower->Quit();
	}
	status_t Load(const entry_ref& ref, bool play)
	{
		BMessage request(PlayerProtocol::kLoad), reply;
		request.AddRef("ref", &ref);
		request.AddBool("play", play);
		messenger.SendMessage(&request, &reply);
		return status_t(reply.what);
	}

	QuiboPlayer* player;
	BMessenger messenger;
	Follower* follower;
};

bool run(const std::string& command)
{
	return system(command.c_str()) == 0;
}

// CPU time of a child command (user + system).
bigtime_t child_cpu(const std::string& command)
{
	bigtime_t before = cpu_time(RUSAGE_CHILDREN);
	run(command);
	return cpu_time(RUSAGE_CHILDREN) - before;
}

void bench_cpu(const TempFolder& folder, int minutes)
{
	int seconds = minutes * 60;
	struct File {
		const char* name;
		const char* options;
	} files[] = {{"long.mp3", "-c:a libmp3lame -b:a 192k"}, {"long.flac", "-c:a flac"}};
	printf("cpu: %d-minute files, 44.1 kHz stereo, a tone over pink noise, sink %s\n", minutes,
	       getenv("QUIBO_AUDIO_SINK"));
	Session session;
	for (const File& f : files) {
		std::string path = folder.File(f.name);
		std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
		                   "'anoisesrc=color=pink:amplitude=0.2:sample_rate=44100:duration=" +
		                   std::to_string(seconds) +
		                   "' -f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=" +
		                   std::to_string(seconds) + "' -filter_complex amix=inputs=2 -ac 2 " +
		                   f.options + " '" + path + "'";
		if (!run(make)) {
			printf("  %s: ffmpeg could not make the file\n", f.name);
			continue;
		}
		bigtime_t ffmpeg = child_cpu("ffmpeg -nostdin -loglevel error -i '" + path + "' -f null -");

		static int ends = 0;
		bigtime_t before = cpu_time(RUSAGE_SELF);
		bigtime_t wallBefore = system_time();
		session.Load(ref_for(path), true);
		bool ended = session.follower->WaitForEnds(++ends, bigtime_t(seconds) * 2000000);
		bigtime_t player = cpu_time(RUSAGE_SELF) - before;
		bigtime_t wall = system_time() - wallBefore;
		double perPlayer = player / 1000.0 / seconds, perFfmpeg = ffmpeg / 1000.0 / seconds;
		printf("  %-9s player %.3f ms/s (wall %.1f s)  ffmpeg %.3f ms/s  ratio %.2f%s\n", f.name,
		       perPlayer, wall / 1e6, perFfmpeg, perPlayer / perFfmpeg,
		       ended ? "" : "  (did not end!)");
		BMessage eject(PlayerProtocol::kEject), reply;
		session.messenger.SendMessage(&eject, &reply);
	}
}

// CPU time (ms) per second heard and per second of the file, the least of
// the rounds, of each way to play the file that set_up prepares.
struct PlayWay {
	const char* name;
	void (*set_up)(Session& session);
	double rate;
	double perHeard = 1e9, perFile = 1e9;
};

void measure_ways(const std::string& path, int seconds, PlayWay* ways, size_t count)
{
	Session session;
	static int ends = 0;
	const int kRounds = 3;
	for (int round = 0; round < kRounds; round++) {
		for (size_t i = 0; i < count; i++) {
			ways[i].set_up(session);
			bigtime_t before = cpu_time(RUSAGE_SELF);
			session.Load(ref_for(path), true);
			if (!session.follower->WaitForEnds(++ends, bigtime_t(seconds) * 2000000))
				printf("  %s: the file did not end!\n", ways[i].name);
			double used = double(cpu_time(RUSAGE_SELF) - before) / 1000.0;
			ways[i].perFile = std::min(ways[i].perFile, used / seconds);
			ways[i].perHeard = std::min(ways[i].perHeard, used / (seconds / ways[i].rate));
			BMessage eject(PlayerProtocol::kEject), reply;
			session.messenger.SendMessage(&eject, &reply);
		}
	}
}

bool make_flac(const std::string& path, int seconds, const char* metadata)
{
	return run("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
	           "'anoisesrc=color=pink:amplitude=0.2:sample_rate=44100:duration=" +
	           std::to_string(seconds) + "' -ac 2 -c:a flac " + metadata + " '" + path + "'");
}

void set_rate(Session& session, double rate)
{
	BMessage request(PlayerProtocol::kSetRate), reply;
	request.AddDouble(PlayerProtocol::kRateField, rate);
	session.messenger.SendMessage(&request, &reply);
}

void set_loudness(Session& session, int32 mode)
{
	BMessage request(PlayerProtocol::kSetLoudness), reply;
	request.AddInt32(PlayerProtocol::kLoudnessModeField, mode);
	session.messenger.SendMessage(&request, &reply);
}

void bench_speed(const TempFolder& folder, int minutes)
{
	int seconds = minutes * 60;
	std::string path = folder.File("speed.flac");
	if (!make_flac(path, seconds, "")) {
		printf("speed: ffmpeg could not make the file\n");
		return;
	}
	PlayWay ways[] = {
	        {"at 1", [](Session& s) { set_rate(s, 1.0); }, 1.0},
	        {"at 1.5", [](Session& s) { set_rate(s, 1.5); }, 1.5},
	};
	measure_ways(path, seconds, ways, 2);
	printf("speed: a %d-minute FLAC, 44.1 kHz stereo pink noise, sink %s, least of 3\n", minutes,
	       getenv("QUIBO_AUDIO_SINK"));
	for (const PlayWay& way : ways)
		printf("  %-7s %.3f ms per second heard, %.3f ms per second of the file\n", way.name,
		       way.perHeard, way.perFile);
	printf("  ratio 1.5 / 1: %.2f per second heard (target <= 1.5), %.2f per second of the "
	       "file\n",
	       ways[1].perHeard / ways[0].perHeard, ways[1].perFile / ways[0].perFile);
}

void bench_loudness(const TempFolder& folder, int minutes)
{
	int seconds = minutes * 60;
	std::string path = folder.File("loud.flac");
	if (!make_flac(path, seconds, "-metadata REPLAYGAIN_TRACK_GAIN='-6.00 dB'")) {
		printf("loudness: ffmpeg could not make the file\n");
		return;
	}
	PlayWay ways[] = {
	        {"off", [](Session& s) { set_loudness(s, PlayerProtocol::kLoudnessOff); }, 1.0},
	        {"track", [](Session& s) { set_loudness(s, PlayerProtocol::kLoudnessTrack); }, 1.0},
	};
	measure_ways(path, seconds, ways, 2);
	printf("loudness: a %d-minute FLAC tagged -6 dB, sink %s, least of 3\n", minutes,
	       getenv("QUIBO_AUDIO_SINK"));
	for (const PlayWay& way : ways)
		printf("  %-6s %.3f ms per second\n", way.name, way.perHeard);
	printf("  ratio on / off: %.3f (target <= 1.05)\n", ways[1].perHeard / ways[0].perHeard);
}

// Keeps the left channel of the stream's output with the time each period
// starts, for the gap and start figures.
struct Recorder : quibo::AudioTap {
	explicit Recorder(size_t capacity) : samples(capacity)
	{
		function = [](void* cookie, const float* frames, int32 count, bigtime_t time) {
			auto* self = static_cast<Recorder*>(cookie);
			if (!self->recording)
				return;
			size_t at = self->count;
			if (at + size_t(count) > self->samples.size())
				return;
			for (int32 i = 0; i < count; i++)
				self->samples[at + i] = frames[2 * i];
			self->periodStart.push_back(at); // reserved below: no allocation
			self->periodTime.push_back(time);
			self->count = at + count;
		};
		cookie = this;
		periodStart.reserve(capacity / 64 + 1);
		periodTime.reserve(capacity / 64 + 1);
	}
	// The output time of a sample.
	bigtime_t TimeOf(size_t sample, float rate) const
	{
		size_t period = std::upper_bound(periodStart.begin(), periodStart.end(), sample) -
		                periodStart.begin() - 1;
		return periodTime[period] + bigtime_t((sample - periodStart[period]) * 1e6 / rate);
	}

	std::vector<float> samples;
	std::vector<size_t> periodStart;
	std::vector<bigtime_t> periodTime;
	std::atomic<bool> recording{false};
	std::atomic<size_t> count{0};
};

constexpr float kSilent = 1e-4f;
// What a 16-bit recording of silence can hold.
constexpr float kSilentRecorded = 2.f / 32768;

double median(std::vector<double> values)
{
	if (values.empty())
		return NAN;
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

void warm_up(quibo::AudioOutput& output)
{
	// The sound server may take a moment before it pulls at a steady pace.
	struct Counter : quibo::AudioTap {
		std::atomic<int64> periods{0};
	} counter;
	counter.cookie = &counter;
	counter.function = [](void* cookie, const float*, int32, bigtime_t) {
		static_cast<Counter*>(cookie)->periods++;
	};
	output.SetTap(&counter);
	bigtime_t until = system_time() + 5000000;
	while (counter.periods < 400 && system_time() < until)
		snooze(10000);
	output.SetTap(nullptr);
}

void bench_gap(const TempFolder& folder)
{
	quibo::AudioOutput& output = quibo::AudioOutput::Default();
	const char* formats[][2] = {
	        {"wav", "-c:a pcm_s16le"}, {"flac", "-c:a flac"}, {"mp3", "-c:a libmp3lame"}};
	printf("gap: end of one 0.5 s file to the start of the next at the stream's output (%s, %.0f "
	       "Hz, "
	       "period %d frames)\n",
	       output.SinkName(), output.FrameRate(), output.PeriodFrames());
	for (auto& format : formats) {
		std::string a = folder.File(std::string("a.") + format[0]);
		std::string b = folder.File(std::string("b.") + format[0]);
		quibo::testing::make_tone(a, format[1], 0.5, 44100, 2, 440);
		quibo::testing::make_tone(b, format[1], 0.5, 44100, 2, 660);
		std::vector<double> gaps, sinkGaps;
		bool sink = getenv("PULSE_SERVER") != nullptr &&
		            (strcmp(output.SinkName(), "pulse") == 0 ||
		             strncmp(output.SinkName(), "sdl:pulse", 9) == 0);
		for (int round = 0; round < 5; round++) {
			Session session;
			Recorder recorder(size_t(output.FrameRate() * 3));
			std::unique_ptr<quibo::testing::MonitorRecorder> monitor;
			if (sink) {
				monitor = std::make_unique<quibo::testing::MonitorRecorder>(
				        folder.File("monitor.raw"));
				monitor->WaitUntilRecording();
			}
			output.SetTap(&recorder);
			session.follower->fNext = ref_for(b);
			recorder.recording = true;
			session.Load(ref_for(a), true);
			session.follower->WaitForEnds(2, 5000000);
			snooze(100000); // the server still holds some of it
			recorder.recording = false;
			output.SetTap(nullptr);
			snooze(20000);
			gaps.push_back(longest_silence(recorder.samples.data(), recorder.count, kSilent) *
			               1000.0 / output.FrameRate());
			if (monitor) {
				std::vector<float> left = monitor->Left();
				sinkGaps.push_back(longest_silence(left.data(), left.size(), kSilentRecorded) /
				                   48.0);
			}
		}
		std::sort(gaps.begin(), gaps.end());
		printf("  %-5s stream output: median %.2f ms  max %.2f ms", format[0], median(gaps),
		       gaps.back());
		if (!sinkGaps.empty()) {
			std::sort(sinkGaps.begin(), sinkGaps.end());
			printf("   at the sink's monitor (parec): median %.2f ms  max %.2f ms",
			       median(sinkGaps), sinkGaps.back());
		}
		printf("  (5 rounds)\n");
	}
}

// From 'load' to the first sound, with the stream running (the last file
// ended a moment ago) or asleep (nothing played for a while).
std::vector<double> start_delays(Session& session, const entry_ref& ref, int rounds, bool asleep)
{
	quibo::AudioOutput& output = quibo::AudioOutput::Default();
	std::vector<double> delays;
	static int ends = 0;
	for (int round = 0; round < rounds; round++) {
		if (asleep)
			snooze(quibo::AudioOutput::kIdleGrace + 300000);
		Recorder recorder(size_t(output.FrameRate() * 2));
		output.SetTap(&recorder);
		recorder.recording = true;
		snooze(20000);
		BMessage load(PlayerProtocol::kLoad);
		load.AddRef("ref", &ref);
		load.AddBool("play", true);
		bigtime_t posted = system_time();
		session.messenger.SendMessage(&load);
		session.follower->WaitForEnds(++ends, 5000000);
		recorder.recording = false;
		output.SetTap(nullptr);
		snooze(20000); // a period still in the tap ends
		size_t first = 0;
		while (first < recorder.count && std::fabs(recorder.samples[first]) < kSilent)
			first++;
		if (first < recorder.count)
			delays.push_back((recorder.TimeOf(first, output.FrameRate()) - posted) / 1000.0);
	}
	std::sort(delays.begin(), delays.end());
	return delays;
}

void bench_start(const TempFolder& folder)
{
	quibo::AudioOutput& output = quibo::AudioOutput::Default();
	printf("start: 'load' with \"play\" to the first sound at the stream's output (%s; the time "
	       "of a period is when it is handed to the device)\n",
	       output.SinkName());
	std::string path = folder.File("start.flac");
	quibo::testing::make_tone(path, "-c:a flac", 0.3);
	entry_ref ref = ref_for(path);
	Session session;
	for (bool asleep : {false, true}) {
		std::vector<double> delays = start_delays(session, ref, asleep ? 5 : 10, asleep);
		const char* what = asleep ? "stream asleep " : "stream running";
		if (delays.empty()) {
			printf("  %s: no sound reached the output\n", what);
			continue;
		}
		printf("  %s: median %.2f ms  min %.2f ms  max %.2f ms  (%zu rounds)\n", what,
		       delays[delays.size() / 2], delays.front(), delays.back(), delays.size());
	}
}

// A 48 kHz 16-bit WAV file of one constant value: which file plays shows
// in each sample of the recording.
bool make_level(const std::string& path, const char* level, double seconds)
{
	std::string command =
	        "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc=" + std::string(level) +
	        "|" + level + ":s=48000:d=" + std::to_string(seconds) + "\" -c:a pcm_s16le '" + path +
	        "'";
	return system(command.c_str()) == 0;
}

void bench_next(const TempFolder& folder)
{
	quibo::AudioOutput& output = quibo::AudioOutput::Default();
	if (getenv("PULSE_SERVER") == nullptr || strcmp(output.SinkName(), "pulse") != 0) {
		printf("next: needs a pulse server (the output is %s)\n", output.SinkName());
		return;
	}
	std::string old = folder.File("old.wav"), next = folder.File("next.wav");
	if (!make_level(old, "0.25", 3) || !make_level(next, "-0.25", 1))
		return;
	Session session;
	std::vector<double> delays;
	for (int round = 0; round < 10; round++) {
		quibo::testing::TimedRecorder recorder;
		if (!recorder.WaitUntilRecording()) {
			printf("next: the monitor records nothing\n");
			return;
		}
		session.Load(ref_for(old), true);
		snooze(700000); // the server's queue is full
		BMessage load(PlayerProtocol::kLoad);
		entry_ref ref = ref_for(next);
		load.AddRef("ref", &ref);
		load.AddBool("play", true);
		bigtime_t posted = system_time();
		session.messenger.SendMessage(&load);
		snooze(400000);
		session.messenger.SendMessage(PlayerProtocol::kEject);
		std::vector<float> left = recorder.Left();
		// From the old file's level shortly before the command.
		size_t i = size_t(std::max<int64_t>(0, recorder.SampleAt(posted) - 4800));
		while (i < left.size() && left[i] < 0.1f)
			i++;
		for (; i < left.size(); i++) {
			if (left[i] < -0.1f) {
				delays.push_back((double(recorder.StartTime() - posted) + double(i) * 1e6 / 48000) /
				                 1000.0);
				break;
			}
		}
		snooze(100000);
	}
	std::sort(delays.begin(), delays.end());
	if (delays.empty()) {
		printf("next: the new file was not heard\n");
		return;
	}
	printf("next: 'load' with \"play\" while playing to the new file's first sound at the sink's "
	       "monitor: median %.2f ms  min %.2f ms  max %.2f ms  (%zu rounds)\n",
	       delays[delays.size() / 2], delays.front(), delays.back(), delays.size());
}

// Voluntary context switches of each thread of this process.
std::map<std::string, int64> voluntary_switches()
{
	std::map<std::string, int64> threads;
	DIR* tasks = opendir("/proc/self/task");
	if (tasks == nullptr)
		return threads;
	while (dirent* entry = readdir(tasks)) {
		if (entry->d_name[0] == '.')
			continue;
		std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
		std::string line;
		while (std::getline(status, line)) {
			if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
				threads[entry->d_name] = std::stoll(line.substr(24));
		}
	}
	closedir(tasks);
	return threads;
}

// Wake-ups of an idle program: a file played and ended, then nothing.
void bench_idle(const TempFolder& folder)
{
	quibo::AudioOutput& output = quibo::AudioOutput::Default();
	std::string path = folder.File("idle.flac");
	quibo::testing::make_tone(path, "-c:a flac", 0.3);
	{
		Session session;
		session.Load(ref_for(path), true);
		session.follower->WaitForEnds(1, 5000000);
		// SDL's device is closed a few seconds after the last input stops.
		bool sdl = strncmp(output.SinkName(), "sdl:", 4) == 0;
		snooze(quibo::AudioOutput::kIdleGrace + (sdl ? 4000000 : 500000));
		std::map<std::string, int64> before = voluntary_switches();
		snooze(10000000);
		int64 woken = -1; // our own snooze
		for (const auto& [thread, count] : voluntary_switches()) {
			auto old = before.find(thread);
			woken += count - (old != before.end() ? old->second : 0);
		}
		printf("idle: voluntary context switches over 10 s after the last file ended, every "
		       "thread (%s, player and looper alive): %lld  (target 0)\n",
		       output.SinkName(), static_cast<long long>(woken));
	}
}

// IsAudioFile on each format and on a playlist text file.
void bench_probe(const TempFolder& folder)
{
	printf("probe: IsAudioFile, median of 21 calls (30 s files)\n");
	struct Case {
		const char* file;
		const char* options;
	} cases[] = {
	        {"s16.wav", "-c:a pcm_s16le"},   {"tone.flac", "-c:a flac"},
	        {"tone.mp3", "-c:a libmp3lame"}, {"tone.ogg", "-c:a libvorbis"},
	        {"tone.opus", "-c:a libopus"},   {"tone.m4a", "-c:a aac"},
	        {"tone.aac", "-c:a aac"},        {"clip.mkv", nullptr},
	        {"list.m3u", nullptr},
	};
	for (const Case& c : cases) {
		std::string path = folder.File(c.file);
		bool made = true;
		if (strcmp(c.file, "list.m3u") == 0) {
			std::string text = "#EXTM3U\n";
			for (int i = 0; i < 10000; i++)
				text += folder.File("song " + std::to_string(i) + " \xc3\xa9t\xc3\xa9.mp3\n");
			folder.Write(c.file, text);
		} else if (c.options == nullptr) {
			made = quibo::testing::make_video_clip(path, 30);
		} else {
			made = quibo::testing::make_tone(path, c.options, 30);
		}
		if (!made) {
			printf("  %-10s ffmpeg could not make the file\n", c.file);
			continue;
		}
		entry_ref ref = ref_for(path);
		std::vector<double> times;
		bool audio = false;
		for (int i = 0; i < 21; i++) {
			bigtime_t before = system_time();
			audio = quibo::is_audio_file(ref);
			times.push_back((system_time() - before) / 1000.0);
		}
		printf("  %-10s %8.3f ms  (%s)\n", c.file, median(times), audio ? "audio" : "not audio");
	}
}

} // namespace

int main(int argc, char** argv)
{
	std::vector<std::string> which;
	int minutes = 10;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--minutes") == 0 && i + 1 < argc)
			minutes = atoi(argv[++i]);
		else
			which.push_back(argv[i]);
	}
	if (which.empty())
		which = {"cpu", "gap", "start", "next", "idle", "probe", "speed", "loudness"};
	auto flatOut = [](const std::string& name) {
		return name == "cpu" || name == "speed" || name == "loudness";
	};
	bool cpu = std::any_of(which.begin(), which.end(), flatOut);
	if (cpu && which.size() > 1) {
		// The stream is opened once per process: the CPU figures need the
		// flat-out null sink, the others a real one, so each runs alone.
		for (const std::string& name : which) {
			std::string command =
			        std::string(argv[0]) + " " + name + " --minutes " + std::to_string(minutes);
			if (system(command.c_str()) != 0)
				return 1;
		}
		return 0;
	}
	TempFolder folder;
	if (cpu) {
		setenv("QUIBO_AUDIO_SINK", "null-fast", 0); // QUIBO_AUDIO_SINK=null: in real time
		if (which[0] == "cpu")
			bench_cpu(folder, minutes);
		else if (which[0] == "speed")
			bench_speed(folder, minutes);
		else
			bench_loudness(folder, minutes);
		return 0;
	}
	launch_media_server(0);
	if (strncmp(quibo::AudioOutput::Default().SinkName(), "sdl:", 4) == 0)
		warm_up(quibo::AudioOutput::Default());
	for (const std::string& name : which) {
		if (name == "gap")
			bench_gap(folder);
		else if (name == "start")
			bench_start(folder);
		else if (name == "next")
			bench_next(folder);
		else if (name == "idle")
			bench_idle(folder);
		else if (name == "probe")
			bench_probe(folder);
	}
	return 0;
}
