// Sound lost around silence: the player program (of the build given) plays
// under the X server, sound server and session bus that
// bench/player/resume.sh starts, and the sink's monitor is recorded.
//   resume  a 3 s sine paused at 0.8 s for 1 s, then resumed: the sound
//           lost, the file's length less what the monitor carried (target
//           0 ms; median of three).
//   stop    the same sine stopped at 0.8 s for 1 s, then played again from
//           its start: what of the whole file the second start lost.
//   short   real short sound files (the desktop's sound themes), each
//           handed to the program after a second of silence, so that the
//           stream has gone to sleep: the files whose first sound heard
//           matches the file's own decoded sound more than 20 ms into it (a
//           cut start), and those not heard at all. Skipped with a line
//           saying so when none of the sound theme packages is installed.
//   bench_player_resume PLAYER_BUILD_DIR [resume|stop|short]...   (all)
#include "PlayerProgram.h"
#include "PrivateHome.h"
#include "QuiboCommands.h"
#include "SoundServer.h"
#include "SyntheticExtractor.h"
#include "app/Message.h"
#include "app/Messenger.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using namespace QuiboCommands;

constexpr int kRate = 48000;
// Runs of silence shorter than this are a waveform crossing zero.
constexpr size_t kCrossing = 8;
constexpr double kCutLimitMs = 20;

std::string gRoot, gPlayerBuild;

// Reads on the left channel of a 16-bit stereo file: what follows the
// samples already in left.
void read_left_on(const std::string& path, std::vector<float>* left)
{
	std::ifstream in(path, std::ios::binary);
	in.seekg(std::streamoff(left->size() * 4));
	std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
		int16_t sample;
		memcpy(&sample, bytes.data() + i, 2);
		left->push_back(sample / 32768.f);
	}
}

// The test sink's monitor recorded (16-bit stereo) into a file, whose left
// channel is read on while it records: only what came since the last look.
class Recording
{
public:
	explicit Recording(const std::string& path) : fPath(path), fRecorder(path)
	{
		fRunning = fRecorder.WaitUntilRecording();
	}

	bool Running() const { return fRunning; }
	const std::vector<float>& Left()
	{
		read_left_on(fPath, &fLeft);
		return fLeft;
	}

private:
	std::string fPath;
	quibo::testing::MonitorRecorder fRecorder;
	bool fRunning = false;
	std::vector<float> fLeft;
};

using quibo::testing::sound_spans;
using Span = quibo::testing::SoundSpan;

size_t sound_in(const std::vector<Span>& spans)
{
	size_t total = 0;
	for (const Span& span : spans)
		total += span.end - span.begin;
	return total;
}

// Waits (up to timeout) until the recording from sample from holds sound
// followed by quiet seconds of silence.
void wait_for_quiet(Recording& recording, size_t from, double quiet, double timeout)
{
	Clock::time_point until = Clock::now() + std::chrono::milliseconds(int64_t(timeout * 1000));
	do {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		const std::vector<float>& left = recording.Left();
		std::vector<Span> spans = sound_spans(left, kCrossing, from);
		if (!spans.empty() && double(left.size() - spans.back().end) >= quiet * kRate)
			return;
	} while (Clock::now() < until);
}

bool run(const std::string& command)
{
	return system(command.c_str()) == 0;
}

pid_t start_player(const std::string& file)
{
	return ::start_player(gPlayerBuild, gRoot + "/player.log", file);
}

// Hands a file to the running program, as a second launch does.
void hand_file(const std::string& file)
{
	waitpid(start_player(file), nullptr, 0);
}

void command(uint32 code)
{
	BMessage message(code), reply;
	BMessenger(kPlayerSignature).SendMessage(&message, &reply, 5000000, 5000000);
}

// Waits until the recording has sound from sample from on; its index.
size_t wait_for_sound(Recording& recording, size_t from)
{
	Clock::time_point until = Clock::now() + std::chrono::seconds(10);
	while (Clock::now() < until) {
		std::vector<Span> spans = sound_spans(recording.Left(), kCrossing, from);
		if (!spans.empty())
			return spans.front().begin;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return size_t(-1);
}

double median(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	return values.empty() ? -1 : values[values.size() / 2];
}

// One round of 'resume' or 'stop': the sound lost, in ms; -1 when the file
// was not heard.
double lost_around(const std::string& sine, double seconds, uint32 hold)
{
	Recording recording(gRoot + "/monitor.raw");
	if (!recording.Running())
		return -1;
	pid_t player = start_player(sine);
	size_t first = wait_for_sound(recording, 0);
	double lost = -1;
	if (first != size_t(-1)) {
		// Timed from the first sound, as a listener would.
		std::this_thread::sleep_for(std::chrono::milliseconds(800));
		command(hold);
		std::this_thread::sleep_for(std::chrono::seconds(1));
		size_t played = recording.Left().size();
		command(kPlay);
		// The silence of the hold is over once the sound comes back.
		size_t back = wait_for_sound(recording, played);
		wait_for_quiet(recording, back == size_t(-1) ? played : back, 1, seconds + 5);
		const std::vector<float>& left = recording.Left();
		size_t expected = size_t(seconds * kRate);
		size_t heard;
		if (hold == kPause) {
			heard = sound_in(sound_spans(left, kCrossing, first));
		} else {
			// What follows the stop's silence is the second start.
			std::vector<Span> parts = sound_spans(left, kRate / 2, first);
			heard = parts.size() < 2 ? 0 : sound_in(sound_spans(left, kCrossing, parts[1].begin));
		}
		lost = 1000.0 * (double(expected) - double(heard)) / kRate;
	}
	quit_player(player);
	return lost;
}

void bench_sine(const char* name, uint32 hold)
{
	const double seconds = 3;
	std::string sine = gRoot + "/music/sine.wav";
	if (!run("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc='0.5*sin(2*PI*997*t)|"
	         "0.5*sin(2*PI*997*t)':s=48000:d=3\" -c:a pcm_s16le '" +
	         sine + "'")) {
		printf("  %s: ffmpeg failed\n", name);
		return;
	}
	std::vector<double> rounds;
	for (int i = 0; i < 3; i++)
		rounds.push_back(lost_around(sine, seconds, hold));
	printf("  %-46s %7.1f ms  (rounds %.1f, %.1f, %.1f; target 0 ms)\n",
	       hold == kPause ? "sound lost at a resume after a 1 s pause:"
	                      : "sound lost at play after a 1 s stop:",
	       median(rounds), rounds[0], rounds[1], rounds[2]);
}

// The decoded file as the monitor would carry it: 16-bit at 48 kHz, left.
std::vector<float> decoded(const std::string& file)
{
	std::string raw = gRoot + "/decoded.raw";
	std::remove(raw.c_str());
	if (!run("ffmpeg -nostdin -loglevel error -y -i '" + file +
	         "' -ac 2 -ar 48000 -f s16le -c:a pcm_s16le '" + raw + "'"))
		return {};
	std::vector<float> left;
	read_left_on(raw, &left);
	return left;
}

// The first sample from from on that reaches threshold; samples.size()
// when none does.
size_t first_reaching(const std::vector<float>& samples, size_t from, float threshold)
{
	for (size_t i = from; i < samples.size(); i++) {
		if (std::fabs(samples[i]) >= threshold)
			return i;
	}
	return samples.size();
}

// How far into the reference the recording's first sound lies, in ms: the
// offset (from 5 ms before the reference's first sound to 300 ms after it)
// at which 50 ms from the recording's first sound match the reference
// best. 0 when the start was heard whole.
double start_cut_ms(const std::vector<float>& reference, size_t referenceFirst,
                    const std::vector<float>& recorded, size_t recordedFirst)
{
	const long window = kRate / 20;
	double best = -1e30;
	long bestOffset = 0;
	for (long offset = -kRate / 200; offset <= kRate * 3 / 10; offset++) {
		double sum = 0, energy = 0;
		for (long k = 0; k < window; k += 2) {
			long i = long(recordedFirst) + k, j = long(referenceFirst) + offset + k;
			if (i >= long(recorded.size()) || j < 0 || j >= long(reference.size()))
				break;
			sum += double(recorded[size_t(i)]) * reference[size_t(j)];
			energy += double(reference[size_t(j)]) * reference[size_t(j)];
		}
		double score = energy > 0 ? sum / std::sqrt(energy) : -1e30;
		if (score > best) {
			best = score;
			bestOffset = offset;
		}
	}
	return std::max(0.0, 1000.0 * double(bestOffset) / kRate);
}

float peak_of(const std::vector<float>& samples, size_t from)
{
	float peak = 0;
	for (size_t i = from; i < samples.size(); i++)
		peak = std::max(peak, std::fabs(samples[i]));
	return peak;
}

void list_sounds(const std::string& folder, std::vector<std::string>* files)
{
	DIR* dir = opendir(folder.c_str());
	if (dir == nullptr)
		return;
	while (dirent* entry = readdir(dir)) {
		std::string name = entry->d_name;
		if (name == "." || name == "..")
			continue;
		std::string path = folder + "/" + name;
		if (entry->d_type == DT_DIR) {
			list_sounds(path, files);
			continue;
		}
		// A link names a file that is counted under its own name.
		if (entry->d_type != DT_REG)
			continue;
		for (const char* ending : {".oga", ".ogg", ".wav"}) {
			if (name.size() > strlen(ending) &&
			    name.compare(name.size() - strlen(ending), std::string::npos, ending) == 0)
				files->push_back(path);
		}
	}
	closedir(dir);
}

void bench_short()
{
	std::vector<std::string> files;
	for (const char* folder :
	     {"/usr/share/sounds/freedesktop", "/usr/share/sounds/Yaru", "/usr/share/sounds/alsa"})
		list_sounds(folder, &files);
	// oxygen-sounds puts its files straight into the shared folder.
	DIR* dir = opendir("/usr/share/sounds");
	while (dir != nullptr) {
		dirent* entry = readdir(dir);
		if (entry == nullptr)
			break;
		if (strncmp(entry->d_name, "Oxygen-", 7) == 0)
			files.push_back(std::string("/usr/share/sounds/") + entry->d_name);
	}
	if (dir != nullptr)
		closedir(dir);
	std::sort(files.begin(), files.end());
	if (files.empty()) {
		printf("  short real files: skipped, none installed (apt-get install "
		       "sound-theme-freedesktop yaru-theme-sound oxygen-sounds alsa-utils)\n");
		return;
	}
	Recording recording(gRoot + "/monitor.raw");
	if (!recording.Running())
		return;
	// The program runs with an empty list until the first file.
	pid_t player = start_player(std::string());
	int cut = 0, unheard = 0;
	double worst = 0;
	std::string worstName, unheardNames, cutNames;
	for (const std::string& file : files) {
		std::vector<float> reference = decoded(file);
		float referencePeak = peak_of(reference, 0);
		if (referencePeak <= 0)
			continue;
		size_t from = recording.Left().size();
		hand_file(file);
		double seconds = double(reference.size()) / kRate;
		// A second of silence after each: the stream goes to sleep.
		wait_for_quiet(recording, from, 1, seconds + 5);
		const std::vector<float>& left = recording.Left();
		std::string name = file.substr(file.rfind('/') + 1);
		float peak = peak_of(left, from);
		if (peak <= 0.01f * referencePeak) {
			unheard++;
			unheardNames += " " + name;
			continue;
		}
		// Each at 1 % of its own loudest sample: the program's volume may
		// differ from the file's.
		double lost = start_cut_ms(reference, first_reaching(reference, 0, 0.01f * referencePeak),
		                           left, first_reaching(left, from, 0.01f * peak));
		if (lost > kCutLimitMs) {
			cut++;
			cutNames += " " + name;
		}
		if (lost > worst) {
			worst = lost;
			worstName = name;
		}
	}
	quit_player(player);
	printf("  short real files played one at a time after silence:  %zu files\n", files.size());
	printf("    start cut by more than %.0f ms:  %d%s%s\n", kCutLimitMs, cut, cut > 0 ? " :" : "",
	       cutNames.c_str());
	printf("    not heard:                     %d%s%s\n", unheard, unheard > 0 ? " :" : "",
	       unheardNames.c_str());
	printf("    most cut from a start:         %.1f ms%s%s  (target: none cut)\n", worst,
	       worstName.empty() ? "" : ", ", worstName.c_str());
}

} // namespace

int main(int argc, char** argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: %s PLAYER_BUILD_DIR [resume|stop|short]...\n", argv[0]);
		return 2;
	}
	if (!getenv("DISPLAY") || !getenv("PULSE_SERVER") || !getenv("DBUS_SESSION_BUS_ADDRESS")) {
		fprintf(stderr, "needs DISPLAY, PULSE_SERVER and a session bus "
		                "(bench/player/resume.sh starts them)\n");
		return 1;
	}
	gPlayerBuild = argv[1];
	gRoot = make_private_home("quibo-resume-bench", gPlayerBuild);
	if (gRoot.empty())
		return 1;
	std::vector<std::string> figures(argv + 2, argv + argc);
	if (figures.empty())
		figures = {"resume", "stop", "short"};
	printf("player of %s\n", gPlayerBuild.c_str());
	for (const std::string& figure : figures) {
		if (figure == "resume")
			bench_sine("resume", kPause);
		else if (figure == "stop")
			bench_sine("stop", kStop);
		else if (figure == "short")
			bench_short();
		else
			fprintf(stderr, "unknown figure: %s\n", figure.c_str());
		fflush(stdout);
	}
	run("rm -rf '" + gRoot + "'");
	return 0;
}
