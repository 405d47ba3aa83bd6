// libFuzzer entry for the media probe and extractor: any bytes, kept in a
// file as the player would find them, must open or be refused without a
// read past a buffer, an overflow or a hang; what opens as audio must give
// a decoded format whose buffers hold what ReadFrames writes, before and
// after a seek. libFuzzer runs it with a limit on one malloc and on the
// resident size (LLVMFuzzerInitialize), so that a file which makes FFmpeg
// ask for gigabytes is a finding.
#include "media/MediaFile.h"
#include "media/MediaTrack.h"
#include "storage/RefForPath.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// A decoded buffer never needs more: 4096 frames of 64 channels of 4 bytes.
constexpr size_t kMostBufferBytes = 4096 * 64 * 4;
constexpr int kReads = 4;
constexpr int32 kMostTracks = 8;
constexpr uint8_t kGuard = 0xAB;
constexpr size_t kGuardBytes = 64;

// One scratch file for the whole run, removed when the process ends.
const std::string& ScratchPath()
{
	static const std::string path = [] {
		const char* folder = getenv("TMPDIR");
		std::string pattern =
		        std::string(folder && *folder ? folder : "/tmp") + "/quibo-media-fuzz.XXXXXX";
		if (!mkdtemp(pattern.data()))
			abort();
		static const std::string file = pattern + "/input";
		static const std::string dir = pattern;
		atexit([] {
			unlink(file.c_str());
			rmdir(dir.c_str());
		});
		return file;
	}();
	return path;
}

void WriteInput(const uint8_t* data, size_t size)
{
	int fd = open(ScratchPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd < 0)
		abort();
	for (size_t done = 0; done < size;) {
		ssize_t written = write(fd, data + done, size - done);
		if (written <= 0)
			abort();
		done += size_t(written);
	}
	close(fd);
}

void ReadSome(BMediaTrack* track, const media_raw_audio_format& raw, std::vector<uint8_t>& buffer)
{
	size_t frameSize = media_sample_size(raw.format) * raw.channel_count;
	for (int i = 0; i < kReads; i++) {
		int64 frames = 0;
		if (track->ReadFrames(buffer.data(), &frames) != B_OK)
			break;
		if (frames < 0 || size_t(frames) * frameSize > raw.buffer_size)
			abort();
	}
	for (size_t i = raw.buffer_size; i < buffer.size(); i++) {
		if (buffer[i] != kGuard)
			abort();
	}
}

void Exercise(BMediaTrack* track)
{
	media_format format;
	if (track->EncodedFormat(&format) != B_OK)
		return;
	if (format.type != B_MEDIA_RAW_AUDIO && format.type != B_MEDIA_ENCODED_AUDIO)
		return;
	if (track->DecodedFormat(&format) != B_OK)
		return;
	const media_raw_audio_format& raw = format.u.raw_audio;
	size_t sampleSize = media_sample_size(raw.format);
	if (sampleSize == 0 || raw.channel_count == 0 || raw.channel_count > 64 ||
	    raw.buffer_size == 0 || raw.buffer_size > kMostBufferBytes ||
	    raw.buffer_size % (sampleSize * raw.channel_count) != 0 || !(raw.frame_rate > 0))
		abort();
	std::vector<uint8_t> buffer(raw.buffer_size + kGuardBytes, kGuard);
	ReadSome(track, raw, buffer);
	bigtime_t duration = track->Duration();
	bigtime_t time = duration > 0 ? duration / 2 : 1000000;
	if (track->SeekToTime(&time) == B_OK && time < 0)
		abort();
	ReadSome(track, raw, buffer);
	if (track->CurrentTime() < 0)
		abort();
}

// libFuzzer's limits when the command line gives none: one malloc above
// twice what FFmpeg is allowed in one piece, or a resident size of more
// than 1.5 GB, is a finding.
constexpr const char* kLimits[] = {"-malloc_limit_mb=128", "-rss_limit_mb=1536"};

bool given(const std::vector<char*>& arguments, const char* flag)
{
	size_t name = strchr(flag, '=') - flag + 1;
	for (const char* argument : arguments) {
		if (strncmp(argument, flag, name) == 0)
			return true;
	}
	return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	static std::vector<char*> arguments(*argv, *argv + *argc);
	for (const char* limit : kLimits) {
		if (!given(arguments, limit))
			arguments.push_back(const_cast<char*>(limit));
	}
	*argc = int(arguments.size());
	arguments.push_back(nullptr);
	*argv = arguments.data();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	WriteInput(data, size);
	entry_ref ref;
	if (quibo::ref_for_path(ScratchPath().c_str(), &ref) != B_OK)
		abort();
	BMediaFile file(&ref);
	if (file.InitCheck() != B_OK)
		return 0;
	int32 count = std::min(file.CountTracks(), kMostTracks);
	for (int32 i = 0; i < count; i++) {
		if (BMediaTrack* track = file.TrackAt(i))
			Exercise(track);
	}
	return 0;
}
