// Test-only media: an extractor for small text descriptions of tracks, so
// that tests can build what no real file gives (video before audio, tracks
// that cannot be decoded, a missing track, 8-bit signed samples, short, empty
// and failing reads), and helpers that make real files with ffmpeg.
//
// A description starts with the line "quibo-synthetic-media", then:
//   count N             CountTracks() (default: the number of track lines)
//   track KIND key=value...
// KIND is raw, encoded, video or missing (TrackAt gives null). Keys:
// rate, channels, format (sample format code), buffer (bytes), frames (total),
// duration (microseconds, default frames/rate), byte (the value of every
// decoded byte), undecodable (encoded only: DecodedFormat fails), and
// reads=A,B,... the outcome of the first reads, each full, short:N, zero,
// error or negative; later reads are full until the frames run out; and
// stall=N: read N (from 0) waits until release_synthetic_stalls() (at most
// 10 s), as a read of stalled storage would.
//
// install_synthetic_extractor() and release_synthetic_stalls() are
// thread-safe; call the first before opening.
#pragma once

#include "storage/EntryRef.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace quibo::testing
{

void install_synthetic_extractor();
void release_synthetic_stalls();
// The reads waiting in a stall now.
int synthetic_stalls_waiting();

// The entry_ref of an existing file (device and inode of its directory).
entry_ref ref_for(const std::string& path);

// A fresh folder under the temporary folder, removed with its contents.
class TempFolder
{
public:
	TempFolder();
	~TempFolder();
	const std::string& Path() const { return fPath; }
	std::string File(const std::string& name) const { return fPath + "/" + name; }
	// Writes contents into the named file and returns its path.
	std::string Write(const std::string& name, const std::string& contents) const;

private:
	std::string fPath;
};

// Makes an audio file of a sine tone with ffmpeg: outputOptions are the
// codec options ("-c:a pcm_s16le", ...), the extension picks the container.
// Returns false when ffmpeg fails.
bool make_tone(const std::string& path, const std::string& outputOptions, double seconds,
               int rate = 44100, int channels = 2, int frequency = 440);

// A Matroska file whose first track is video and whose second is the tone
// in Vorbis.
bool make_video_clip(const std::string& path, double seconds);

// The 44-byte header of a PCM WAV file that claims these values, whatever
// they are (tests of damaged headers use it too); dataBytes of samples
// follow it.
std::string wav_header(uint32 rate, uint16 channels, uint16 bits, uint32 dataBytes);

// parec recording the monitor of the test sink ($QUIBO_TEST_SINK, default
// "quibo_test") as 16-bit stereo at 48 kHz into a file, from construction
// to Stop(); or the named sink's monitor in the given sample format
// ("s16le" or "float32le").
class MonitorRecorder
{
public:
	explicit MonitorRecorder(const std::string& path);
	MonitorRecorder(const std::string& path, const std::string& sink,
	                const std::string& sampleFormat, int rate = 48000);
	~MonitorRecorder();

	// Waits (bounded) until parec delivers; false when it does not.
	bool WaitUntilRecording();
	size_t Bytes() const;
	void Stop();
	// The left channel as recorded, -1..1 (stops the recording).
	std::vector<float> Left();
	// The left channel recorded so far; the recording goes on.
	std::vector<float> LeftSoFar() const;
	// Both channels, interleaved, -1..1 (stops the recording).
	std::vector<float> Samples();
	// Waits (up to timeout) until the recording holds a sample of at least
	// threshold and, after the last one, silence of that length: what the
	// server held has reached the monitor.
	bool WaitUntilPlayedOut(float threshold, bigtime_t silence = 100000,
	                        bigtime_t timeout = 10000000);

	MonitorRecorder(const MonitorRecorder&) = delete;
	MonitorRecorder& operator=(const MonitorRecorder&) = delete;

private:
	void Spawn(const std::string& device, int rate);
	std::vector<float> Read(bool leftOnly) const;

	std::string fPath;
	std::string fFormat = "s16le";
	pid_t fChild = -1;
};

} // namespace quibo::testing
