/*
 * Supplies media tests with input and with a way to hear the output. A small text file, recognised
 * by its first line, is parsed into track descriptions, and each track then serves constant bytes
 * while following a script of short, empty, failing or stalled reads. Other helpers build real
 * files with ffmpeg, write WAV headers and manage a temporary folder. The recorder runs parec as a
 * child process that writes a sink's monitor to a file, which is read back as floats.
 * install_synthetic_extractor must run before such text files can be opened as media.
 */
#include "SyntheticExtractor.h"

#include "SoundServer.h"
#include "kernel/OS.h"
#include "media/MediaExtractor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quibo::testing
{

namespace
{

constexpr const char* kMagic = "quibo-synthetic-media";

enum class ReadKind { kFull, kShort, kZero, kError, kNegative };

struct ReadStep {
	ReadKind kind = ReadKind::kFull;
	int64 frames = 0;
};

// One "track" line of the file; an option the line leaves out keeps the default given here.
struct TrackDescription {
	std::string kind;
	float rate = 44100;
	uint32 channels = 2;
	uint32 format = B_AUDIO_SHORT;
	size_t buffer = 4096;
	int64 frames = 44100;
	// A negative value means that the duration is worked out from frames and rate. Setting it lets
	// a track claim a length that its data does not have.
	bigtime_t duration = -1;
	uint8 byte = 0x11;
	bool undecodable = false;
	// One entry is used per ReadFrames call, whatever its outcome; calls past the end of the list
	// are full reads.
	std::vector<ReadStep> reads;
	// Index of the read that stalls, counted from 0; -1 matches no read.
	int64 stallAt = -1;
};

// The stalls of stall=N: they wait until released (or a watchdog passes).
struct Stalls {
	std::mutex lock;
	std::condition_variable changed;
	uint64 released = 0;
	int waiting = 0;
};
Stalls& stalls()
{
	static Stalls* shared = new Stalls; // never deleted: decoding threads may wait on it
	return *shared;
}

// Blocks the calling thread until the release counter moves on from the value seen at entry. One
// release therefore frees all the reads waiting at that moment, but a release made earlier does
// not let a later read through. After 10 seconds the wait ends by itself, so a test that forgets
// the release does not hang.
void stall_read()
{
	Stalls& shared = stalls();
	std::unique_lock<std::mutex> hold(shared.lock);
	uint64 released = shared.released;
	shared.waiting++;
	shared.changed.wait_for(hold, std::chrono::seconds(10),
	                        [&] { return shared.released != released; });
	shared.waiting--;
}

class SyntheticTrack : public TrackSource
{
public:
	explicit SyntheticTrack(const TrackDescription& description) : fTrack(description) {}

	status_t EncodedFormat(media_format* format) const override
	{
		*format = media_format();
		if (fTrack.kind == "video") {
			format->type = B_MEDIA_ENCODED_VIDEO;
			return B_OK;
		}
		format->type = fTrack.kind == "raw" ? B_MEDIA_RAW_AUDIO : B_MEDIA_ENCODED_AUDIO;
		format->u.raw_audio = RawFormat();
		format->u.encoded_audio.output = RawFormat();
		return B_OK;
	}

	status_t DecodedFormat(media_format* format) override
	{
		if (fTrack.kind == "video" || fTrack.undecodable)
			return B_MEDIA_BAD_FORMAT;
		*format = media_format();
		format->type = B_MEDIA_RAW_AUDIO;
		format->u.raw_audio = RawFormat();
		return B_OK;
	}

	// Plays the next scripted step, limited by both the buffer size and the frames left. With
	// 4-byte frames, a 4096-byte buffer holds 1024 frames, so a track of 44100 gives 43 full
	// reads, then one of 68, then B_LAST_BUFFER_ERROR. Error, zero and negative steps use up their
	// place in the script without moving the position.
	status_t ReadFrames(void* buffer, int64* frames, media_header*) override
	{
		*frames = 0;
		size_t frameSize = media_sample_size(fTrack.format) * fTrack.channels;
		if (frameSize == 0)
			return B_MEDIA_BAD_FORMAT;
		int64 bufferFrames = int64(fTrack.buffer / frameSize);
		ReadStep step;
		if (fReads < fTrack.reads.size())
			step = fTrack.reads[fReads];
		// The stall comes before the step's own result, so a stalled read can also be a short or
		// failing one.
		if (int64(fReads) == fTrack.stallAt)
			stall_read();
		fReads++;
		int64 count = bufferFrames;
		switch (step.kind) {
		case ReadKind::kError:
			return B_IO_ERROR;
		case ReadKind::kNegative:
			*frames = -1;
			return B_OK;
		case ReadKind::kZero:
			return B_OK;
		case ReadKind::kShort:
			count = std::min(step.frames, bufferFrames);
			break;
		case ReadKind::kFull:
			break;
		}
		count = std::min(count, fTrack.frames - fPosition);
		if (count <= 0)
			return B_LAST_BUFFER_ERROR;
		memset(buffer, fTrack.byte, size_t(count) * frameSize);
		fPosition += count;
		*frames = count;
		return B_OK;
	}

	status_t SeekToTime(bigtime_t* time, int32) override
	{
		// Times before the start go to frame 0 and times past the end to the last position. The
		// caller gets back the time of the whole frame reached: at 44100 Hz, 30 microseconds is
		// 1.323 frames, so the position is 1 and the time returned is 22.
		int64 frame = int64(double(std::max<bigtime_t>(*time, 0)) * fTrack.rate / 1e6);
		fPosition = std::min(frame, fTrack.frames);
		*time = CurrentTime();
		return B_OK;
	}

	bigtime_t CurrentTime() const override { return bigtime_t(fPosition * 1e6 / fTrack.rate); }

	bigtime_t Duration() const override
	{
		return fTrack.duration >= 0 ? fTrack.duration
		                            : bigtime_t(fTrack.frames * 1e6 / fTrack.rate);
	}

private:
	media_raw_audio_format RawFormat() const
	{
		media_raw_audio_format raw;
		raw.frame_rate = fTrack.rate;
		raw.channel_count = fTrack.channels;
		raw.format = fTrack.format;
		raw.byte_order = B_MEDIA_HOST_ENDIAN;
		raw.buffer_size = fTrack.buffer;
		return raw;
	}

	TrackDescription fTrack;
	int64 fPosition = 0;
	size_t fReads = 0;
};

class SyntheticSource : public MediaSource
{
public:
	int32 CountTracks() const override { return fCount; }
	std::unique_ptr<TrackSource> MakeTrack(int32 index) override
	{
		// The file's count may promise more tracks than it describes, and the kind "missing"
		// leaves a hole among them. Both give null here, so tests can meet a track that is counted
		// but cannot be made.
		if (index < 0 || index >= int32(fTracks.size()) || fTracks[index].kind == "missing")
			return nullptr;
		return std::make_unique<SyntheticTrack>(fTracks[index]);
	}

	int32 fCount = -1;
	std::vector<TrackDescription> fTracks;
};

// Turns a list such as "short:100,zero,error" into one step per item. An unrecognised word, "full"
// for instance, keeps the default and means a full read.
std::vector<ReadStep> parse_reads(const std::string& text)
{
	std::vector<ReadStep> steps;
	std::stringstream list(text);
	std::string item;
	while (std::getline(list, item, ',')) {
		ReadStep step;
		if (item.rfind("short:", 0) == 0) {
			step.kind = ReadKind::kShort;
			step.frames = strtoll(item.c_str() + 6, nullptr, 0);
		} else if (item == "zero") {
			step.kind = ReadKind::kZero;
		} else if (item == "error") {
			step.kind = ReadKind::kError;
		} else if (item == "negative") {
			step.kind = ReadKind::kNegative;
		}
		steps.push_back(step);
	}
	return steps;
}

TrackDescription parse_track(std::istringstream& line)
{
	TrackDescription track;
	line >> track.kind;
	std::string option;
	while (line >> option) {
		// An option without "=" leaves equals at npos; substr then takes the whole word as the
		// key, which is how "undecodable" is matched.
		size_t equals = option.find('=');
		std::string key = option.substr(0, equals);
		std::string value = equals == std::string::npos ? "" : option.substr(equals + 1);
		const char* text = value.c_str();
		if (key == "rate")
			track.rate = strtof(text, nullptr);
		else if (key == "channels")
			track.channels = uint32(strtoul(text, nullptr, 0));
		else if (key == "format")
			track.format = uint32(strtoul(text, nullptr, 0));
		else if (key == "buffer")
			track.buffer = strtoul(text, nullptr, 0);
		else if (key == "frames")
			track.frames = strtoll(text, nullptr, 0);
		else if (key == "duration")
			track.duration = strtoll(text, nullptr, 0);
		else if (key == "byte")
			track.byte = uint8(strtoul(text, nullptr, 0));
		else if (key == "undecodable")
			track.undecodable = true;
		else if (key == "stall")
			track.stallAt = strtoll(value.c_str(), nullptr, 0);
		else if (key == "reads")
			track.reads = parse_reads(value);
	}
	return track;
}

std::unique_ptr<MediaSource> open_synthetic(const char* path, status_t* error)
{
	*error = B_MEDIA_NO_HANDLER;
	std::ifstream file(path);
	std::string line;
	// A file without the marker line leaves B_MEDIA_NO_HANDLER in *error, which says that the
	// format is not this extractor's rather than that the file is broken.
	if (!std::getline(file, line) || line != kMagic)
		return nullptr;
	auto source = std::make_unique<SyntheticSource>();
	while (std::getline(file, line)) {
		std::istringstream words(line);
		std::string word;
		words >> word;
		if (word == "count")
			words >> source->fCount;
		else if (word == "track")
			source->fTracks.push_back(parse_track(words));
	}
	// Without a usable "count" line, the number of "track" lines is the count.
	if (source->fCount < 0)
		source->fCount = int32(source->fTracks.size());
	*error = B_OK;
	return source;
}

} // namespace

void release_synthetic_stalls()
{
	Stalls& shared = stalls();
	std::lock_guard<std::mutex> hold(shared.lock);
	shared.released++;
	shared.changed.notify_all();
}

// Lets a test wait until a decoding thread is really inside the stalled read before it acts or
// releases it.
int synthetic_stalls_waiting()
{
	Stalls& shared = stalls();
	std::lock_guard<std::mutex> hold(shared.lock);
	return shared.waiting;
}

void install_synthetic_extractor()
{
	add_media_extractor(open_synthetic);
}

// Names the file by its folder's device and inode numbers plus its own name, so the file itself
// need not exist yet. The path is made absolute first, because a bare file name has no parent
// folder to look up.
entry_ref ref_for(const std::string& path)
{
	std::filesystem::path full = std::filesystem::absolute(path);
	std::string directory = full.parent_path().string();
	struct stat info {
	};
	stat(directory.c_str(), &info);
	entry_ref ref(int64(info.st_dev), int64(info.st_ino), full.filename().c_str());
	ref.directoryPath = directory;
	return ref;
}

TempFolder::TempFolder()
{
	std::string pattern = (std::filesystem::temp_directory_path() / "quibo-media.XXXXXX").string();
	// mkdtemp replaces the X characters in place, so it needs a writable copy ending in a null
	// byte. On failure fPath stays empty, and the destructor then removes nothing.
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	if (mkdtemp(buffer.data()) != nullptr)
		fPath = buffer.data();
}

TempFolder::~TempFolder()
{
	std::error_code ignored;
	if (!fPath.empty())
		std::filesystem::remove_all(fPath, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::string& contents) const
{
	std::string path = File(name);
	std::ofstream(path, std::ios::binary) << contents;
	return path;
}

// The path is quoted for the shell, but outputOptions is pasted in as it is, so it can hold
// several ffmpeg arguments. False covers a missing ffmpeg as well as a failed encoding.
bool make_tone(const std::string& path, const std::string& outputOptions, double seconds, int rate,
               int channels, int frequency)
{
	std::ostringstream command;
	command << "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=" << frequency
	        << ":sample_rate=" << rate << ":duration=" << seconds << "' -ac " << channels << " "
	        << outputOptions << " '" << path << "'";
	return system(command.str().c_str()) == 0;
}

bool make_video_clip(const std::string& path, double seconds)
{
	std::ostringstream command;
	command << "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10:duration="
	        << seconds << " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" << seconds
	        << " -map 0:v -map 1:a -c:v mpeg4 -c:a libvorbis '" << path << "'";
	return system(command.str().c_str()) == 0;
}

std::string wav_header(uint32 rate, uint16 channels, uint16 bits, uint32 dataBytes)
{
	std::string out;
	// Writes the lowest byte first, as WAV requires: 44100 in 4 bytes becomes 44 AC 00 00 in
	// hexadecimal.
	auto put = [&](uint64 value, int bytes) {
		for (int i = 0; i < bytes; i++)
			out += char((value >> (8 * i)) & 0xff);
	};
	// Sample sizes round up to whole bytes, so 12-bit stereo takes 2 * 2 = 4 bytes per frame.
	uint16 block = uint16(channels * ((bits + 7) / 8));
	out += "RIFF";
	// The RIFF size leaves out its own first 8 bytes: the header is 44 bytes long, so 36 of them
	// are counted along with the data.
	put(36 + uint64(dataBytes), 4);
	out += "WAVEfmt ";
	put(16, 4);
	put(1, 2); // PCM
	put(channels, 2);
	put(rate, 4);
	put(uint64(rate) * block, 4);
	put(block, 2);
	put(bits, 2);
	out += "data";
	put(dataBytes, 4);
	return out;
}

MonitorRecorder::MonitorRecorder(const std::string& path) : fPath(path)
{
	const char* sink = getenv("QUIBO_TEST_SINK");
	Spawn(std::string(sink ? sink : "quibo_test") + ".monitor", 48000);
}

MonitorRecorder::MonitorRecorder(const std::string& path, const std::string& sink,
                                 const std::string& sampleFormat, int rate)
    : fPath(path), fFormat(sampleFormat)
{
	Spawn(sink + ".monitor", rate);
}

void MonitorRecorder::Spawn(const std::string& device, int rate)
{
	// Spawned, not forked: a fork of this many-threaded process runs the
	// linked libraries' fork handlers in the child, which can stall it.
	std::string deviceArgument = "--device=" + device;
	std::string formatArgument = "--format=" + fFormat;
	std::string rateArgument = "--rate=" + std::to_string(rate);
	const char* argv[] = {"parec",
	                      "--latency-msec=20",
	                      deviceArgument.c_str(),
	                      formatArgument.c_str(),
	                      rateArgument.c_str(),
	                      "--channels=2",
	                      "--raw",
	                      nullptr};
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	// Descriptor 1 is the child's standard output, where parec writes the raw samples, so they go
	// straight to the file without passing through this process.
	posix_spawn_file_actions_addopen(&actions, 1, fPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
	                                 0600);
	pid_t child = -1;
	if (posix_spawnp(&child, "parec", &actions, nullptr, const_cast<char* const*>(argv), environ) !=
	    0)
		child = -1;
	posix_spawn_file_actions_destroy(&actions);
	fChild = child;
}

MonitorRecorder::~MonitorRecorder()
{
	Stop();
}

bool MonitorRecorder::WaitUntilRecording()
{
	// Waits up to about 5 seconds for the first data. With 2-byte stereo samples at 48 kHz, 4800
	// bytes are 25 ms of sound. Silence counts too, since only the file's size is looked at.
	for (int i = 0; i < 500 && Bytes() < 4800; i++)
		usleep(10000);
	return Bytes() >= 4800;
}

size_t MonitorRecorder::Bytes() const
{
	struct stat info {
	};
	return stat(fPath.c_str(), &info) == 0 ? size_t(info.st_size) : 0;
}

void MonitorRecorder::Stop()
{
	if (fChild <= 0)
		return;
	kill(fChild, SIGTERM);
	// Gives parec about a second to end after SIGTERM. Once this loop has reaped the child, the
	// waitpid below returns -1 rather than 0, so SIGKILL is sent only to a child that is still
	// running.
	for (int i = 0; i < 100 && waitpid(fChild, nullptr, WNOHANG) == 0; i++)
		usleep(10000);
	if (waitpid(fChild, nullptr, WNOHANG) == 0) {
		kill(fChild, SIGKILL);
		waitpid(fChild, nullptr, 0);
	}
	fChild = -1;
}

std::vector<float> MonitorRecorder::Read(bool leftOnly) const
{
	std::ifstream in(fPath, std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	size_t sampleBytes = fFormat == "float32le" ? 4 : 2;
	// Channels alternate in the file, so stepping over a whole stereo frame picks the left one.
	size_t step = leftOnly ? 2 * sampleBytes : sampleBytes;
	std::vector<float> samples;
	samples.reserve(bytes.size() / step);
	// Bytes short of a full step at the end are dropped, as the file may be read while parec is
	// still writing it.
	for (size_t i = 0; i + step <= bytes.size(); i += step) {
		if (sampleBytes == 4) {
			float sample;
			memcpy(&sample, bytes.data() + i, 4);
			samples.push_back(sample);
		} else {
			// The two bytes are joined low byte first and the cast restores the sign: 00 80
			// becomes -32768, which gives -1.0.
			samples.push_back(int16(uint8(bytes[i]) | (uint8(bytes[i + 1]) << 8)) / 32768.f);
		}
	}
	return samples;
}

std::vector<float> MonitorRecorder::Left()
{
	Stop();
	return Read(true);
}

std::vector<float> MonitorRecorder::LeftSoFar() const
{
	return Read(true);
}

std::vector<float> MonitorRecorder::Samples()
{
	Stop();
	return Read(false);
}

bool MonitorRecorder::WaitUntilPlayedOut(float threshold, bigtime_t silence, bigtime_t timeout)
{
	// Each round reads the whole file again, 20 ms after the last, while the recording goes on.
	for (bigtime_t until = system_time() + timeout; system_time() < until; snooze(20000)) {
		if (played_out(LeftSoFar(), threshold, silence))
			return true;
	}
	return false;
}

} // namespace quibo::testing
