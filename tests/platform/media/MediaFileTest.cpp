// BMediaFile and BMediaTrack on real files made by ffmpeg, on the synthetic
// extractor, and on input that is not audio at all.
#include "media/MediaFile.h"

#include "SyntheticExtractor.h"
#include "media/MediaTrack.h"
#include "storage/EmbeddedTags.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/xattr.h>
#include <vector>

using quibo::testing::make_tone;
using quibo::testing::ref_for;
using quibo::testing::TempFolder;

namespace
{

// The first audio track as the player picks it: raw, or encoded and decodable.
BMediaTrack* first_audio_track(BMediaFile& file, int32* index = nullptr)
{
	for (int32 i = 0; i < file.CountTracks(); i++) {
		BMediaTrack* track = file.TrackAt(i);
		if (track == nullptr)
			return nullptr;
		media_format format;
		if (track->EncodedFormat(&format) == B_OK &&
		    (format.type == B_MEDIA_RAW_AUDIO ||
		     (format.type == B_MEDIA_ENCODED_AUDIO && track->DecodedFormat(&format) == B_OK))) {
			if (index)
				*index = i;
			return track;
		}
		file.ReleaseTrack(track);
	}
	return nullptr;
}

double sample_value(const uint8* data, uint32 format)
{
	switch (format) {
	case B_AUDIO_UCHAR:
		return (int(*data) - 128) / 128.0;
	case B_AUDIO_SHORT:
		return *reinterpret_cast<const int16*>(data) / 32768.0;
	case B_AUDIO_INT:
		return *reinterpret_cast<const int32*>(data) / 2147483648.0;
	case B_AUDIO_FLOAT:
		return *reinterpret_cast<const float*>(data);
	}
	return 0;
}

struct FormatCase {
	const char* name;
	const char* file;
	const char* options;
	media_type encodedType;
	uint32 decodedFormat;
	// Changes the file made by ffmpeg, or null.
	void (*change)(const std::string& path);
};

std::string random_bytes(size_t size)
{
	std::mt19937 random(42);
	std::string bytes(size, '\0');
	for (char& c : bytes)
		c = char(random());
	return bytes;
}

// Puts an ID3v2.3 tag of 300 kB (binary, like cover art) before what the
// file starts with (ffmpeg's own tag).
void prepend_big_tag(const std::string& path)
{
	std::string data;
	{
		std::ifstream in(path, std::ios::binary);
		data.assign(std::istreambuf_iterator<char>(in), {});
	}
	std::string payload = random_bytes(300000);
	auto be32 = [](uint32 value) {
		return std::string{char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
	};
	std::string frame = "PRIV" + be32(uint32(payload.size())) + std::string(2, '\0') + payload;
	uint32 size = uint32(frame.size());
	std::string header = {'I',
	                      'D',
	                      '3',
	                      3,
	                      0,
	                      0,
	                      char((size >> 21) & 0x7f),
	                      char((size >> 14) & 0x7f),
	                      char((size >> 7) & 0x7f),
	                      char(size & 0x7f)};
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << header << frame << data;
}

const FormatCase kFormats[] = {
        {"wav_u8", "tone.wav", "-c:a pcm_u8", B_MEDIA_RAW_AUDIO, B_AUDIO_UCHAR, nullptr},
        {"wav_s16", "tone.wav", "-c:a pcm_s16le", B_MEDIA_RAW_AUDIO, B_AUDIO_SHORT, nullptr},
        {"wav_s24", "tone.wav", "-c:a pcm_s24le", B_MEDIA_RAW_AUDIO, B_AUDIO_FLOAT, nullptr},
        {"wav_s32", "tone.wav", "-c:a pcm_s32le", B_MEDIA_RAW_AUDIO, B_AUDIO_INT, nullptr},
        {"wav_f32", "tone.wav", "-c:a pcm_f32le", B_MEDIA_RAW_AUDIO, B_AUDIO_FLOAT, nullptr},
        {"flac", "tone.flac", "-c:a flac", B_MEDIA_ENCODED_AUDIO, B_AUDIO_SHORT, nullptr},
        {"mp3", "tone.mp3", "-c:a libmp3lame -b:a 128k", B_MEDIA_ENCODED_AUDIO, B_AUDIO_FLOAT,
         nullptr},
        // Fewer frames in the probe's first window.
        {"mp3_320k", "tone.mp3", "-c:a libmp3lame -b:a 320k", B_MEDIA_ENCODED_AUDIO, B_AUDIO_FLOAT,
         nullptr},
        {"mp3_big_tag", "tone.mp3", "-c:a libmp3lame", B_MEDIA_ENCODED_AUDIO, B_AUDIO_FLOAT,
         prepend_big_tag},
        {"flac_big_tag", "tone.flac", "-c:a flac", B_MEDIA_ENCODED_AUDIO, B_AUDIO_SHORT,
         prepend_big_tag},
        {"vorbis", "tone.ogg", "-c:a libvorbis", B_MEDIA_ENCODED_AUDIO, B_AUDIO_FLOAT, nullptr},
        {"opus", "tone.opus", "-c:a libopus", B_MEDIA_ENCODED_AUDIO, B_AUDIO_FLOAT, nullptr},
        {"aac_m4a", "tone.m4a", "-c:a aac", B_MEDIA_ENCODED_AUDIO, B_AUDIO_FLOAT, nullptr},
        {"aac_adts", "tone.aac", "-c:a aac", B_MEDIA_ENCODED_AUDIO, B_AUDIO_FLOAT, nullptr},
};

class MediaFormats : public testing::TestWithParam<FormatCase>
{
};

// Every format decodes to interleaved samples of the expected code, with
// about the tone's duration, loud enough to be the tone and not noise.
TEST_P(MediaFormats, DecodesToneWithDuration)
{
	const FormatCase& c = GetParam();
	TempFolder folder;
	std::string path = folder.File(c.file);
	ASSERT_TRUE(make_tone(path, c.options, 0.5, 48000, 2));
	if (c.change != nullptr)
		c.change(path);
	entry_ref ref = ref_for(path);
	BMediaFile file(&ref);
	ASSERT_EQ(file.InitCheck(), B_OK);
	BMediaTrack* track = first_audio_track(file);
	ASSERT_NE(track, nullptr);
	media_format encoded;
	ASSERT_EQ(track->EncodedFormat(&encoded), B_OK);
	EXPECT_EQ(encoded.type, c.encodedType);

	media_format decoded;
	ASSERT_EQ(track->DecodedFormat(&decoded), B_OK);
	const media_raw_audio_format& raw = decoded.u.raw_audio;
	EXPECT_EQ(raw.format, c.decodedFormat);
	EXPECT_EQ(raw.channel_count, 2u);
	EXPECT_EQ(raw.frame_rate, 48000.f);
	size_t frameSize = media_sample_size(raw.format) * raw.channel_count;
	ASSERT_GT(raw.buffer_size, 0u);
	ASSERT_EQ(raw.buffer_size % frameSize, 0u);
	EXPECT_NEAR(track->Duration(), 500000, 40000);

	// A guard after the buffer catches a read past its size.
	std::vector<uint8> buffer(raw.buffer_size + 64, 0xAB);
	int64 total = 0;
	double peak = 0;
	for (int reads = 0; reads < 10000; reads++) {
		int64 frames = 0;
		if (track->ReadFrames(buffer.data(), &frames) != B_OK || frames < 0)
			break;
		ASSERT_LE(size_t(frames) * frameSize, raw.buffer_size);
		for (int64 i = 0; i < frames * 2; i++)
			peak = std::max(peak, std::fabs(sample_value(&buffer[i * media_sample_size(raw.format)],
			                                             raw.format)));
		total += frames;
	}
	for (size_t i = raw.buffer_size; i < buffer.size(); i++)
		ASSERT_EQ(buffer[i], 0xAB);
	EXPECT_NEAR(double(total), 24000.0, 2500.0);
	EXPECT_GT(peak, 0.05);
	// NOLINTNEXTLINE(bugprone-integer-division): whole microseconds, far inside the tolerance
	EXPECT_NEAR(track->CurrentTime(), total * 1000000 / 48000, 30000);
}

INSTANTIATE_TEST_SUITE_P(All, MediaFormats, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<FormatCase>& info) {
	                         return std::string(info.param.name);
                         });

// A Matroska file whose first track is video: the video is passed over.
// What the file says of its track is read while it opens, through its one
// descriptor: the tags of each container, the embedded picture where there
// is one, and the attributes stored with the file before the tags.
TEST(MediaFile, TagsAndPictureComeFromTheOpening)
{
	TempFolder folder;
	const std::string picture = folder.File("cover.png");
	ASSERT_EQ(system(("ffmpeg -loglevel error -f lavfi -i testsrc=size=32x24 -frames:v 1 '" +
	                  picture + "'")
	                         .c_str()),
	          0);
	const std::string tags = " -metadata title=Song -metadata artist=Band -metadata album=Album "
	                         "-metadata album_artist=Various -metadata genre=Jazz -metadata "
	                         "track=3/12 -metadata disc=2/5 ";
	const std::string withPicture =
	        "-i '" + picture + "' -map 0:a -map 1:v -c:v copy -disposition:v attached_pic ";
	const struct {
		const char* file;
		std::string options;
		bool picture;
	} cases[] = {
	        {"id3.mp3", withPicture + "-c:a libmp3lame -id3v2_version 3", true},
	        {"comments.flac", withPicture + "-c:a flac", true},
	        {"covr.m4a", withPicture + "-c:a aac", true},
	        {"comments.ogg", "-c:a libvorbis", false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.file);
		const std::string path = folder.File(c.file);
		ASSERT_EQ(system(("ffmpeg -loglevel error -y -f lavfi -i sine=duration=0.5 " + c.options +
		                  tags + "'" + path + "'")
		                         .c_str()),
		          0);
		entry_ref ref = ref_for(path);
		BMediaFile file(&ref);
		ASSERT_EQ(file.InitCheck(), B_OK);
		const quibo::MediaTags& read = file.Tags();
		EXPECT_EQ(read.title, "Song");
		EXPECT_EQ(read.artist, "Band");
		EXPECT_EQ(read.album, "Album");
		EXPECT_EQ(read.albumArtist, "Various");
		EXPECT_EQ(read.genre, "Jazz");
		EXPECT_EQ(read.trackNumber, 3);
		EXPECT_EQ(read.discNumber, 2);
		EXPECT_EQ(read.hasPicture, c.picture);
		std::shared_ptr<const quibo::MediaPicture> embedded = file.Picture();
		ASSERT_EQ(embedded != nullptr, c.picture);
		if (embedded != nullptr) {
			EXPECT_EQ(embedded->type, "image/png");
			std::ifstream in(picture, std::ios::binary);
			EXPECT_EQ(embedded->bytes, std::string(std::istreambuf_iterator<char>(in), {}));
		}
	}
	// An attribute stored with the file comes before its tag.
	const std::string path = folder.File("id3.mp3");
	const char title[] = "Stored Title";
	if (setxattr(path.c_str(), "user.Audio:Title", title, sizeof(title) - 1, 0) == 0) {
		entry_ref ref = ref_for(path);
		BMediaFile file(&ref);
		EXPECT_EQ(file.Tags().title, "Stored Title");
		EXPECT_EQ(file.Tags().artist, "Band");
	}
	// A file without tags says nothing.
	const std::string plain = folder.File("plain.wav");
	ASSERT_TRUE(make_tone(plain, "-c:a pcm_s16le", 0.2));
	entry_ref ref = ref_for(plain);
	BMediaFile file(&ref);
	ASSERT_EQ(file.InitCheck(), B_OK);
	EXPECT_EQ(file.Tags().title, "");
	EXPECT_EQ(file.Tags().trackNumber, 0);
	EXPECT_EQ(file.Picture(), nullptr);
}

TEST(MediaFile, MatroskaAudioAfterVideo)
{
	TempFolder folder;
	std::string path = folder.File("clip.mkv");
	ASSERT_TRUE(quibo::testing::make_video_clip(path, 0.5));
	entry_ref ref = ref_for(path);
	BMediaFile file(&ref);
	ASSERT_EQ(file.InitCheck(), B_OK);
	ASSERT_EQ(file.CountTracks(), 2);
	media_format format;
	ASSERT_EQ(file.TrackAt(0)->EncodedFormat(&format), B_OK);
	EXPECT_EQ(format.type, B_MEDIA_ENCODED_VIDEO);
	int32 index = -1;
	BMediaTrack* track = first_audio_track(file, &index);
	ASSERT_NE(track, nullptr);
	EXPECT_EQ(index, 1);
	std::vector<uint8> buffer(1 << 16);
	int64 frames = 0;
	EXPECT_EQ(track->ReadFrames(buffer.data(), &frames), B_OK);
	EXPECT_GT(frames, 0);
}

// Seeking lands on the wanted time and writes it back; reading goes on there.
TEST(MediaFile, SeekWritesBackTimeReached)
{
	TempFolder folder;
	std::string path = folder.File("tone.flac");
	ASSERT_TRUE(make_tone(path, "-c:a flac", 2.0));
	entry_ref ref = ref_for(path);
	BMediaFile file(&ref);
	BMediaTrack* track = first_audio_track(file);
	ASSERT_NE(track, nullptr);
	for (bigtime_t wanted : {bigtime_t(1000000), bigtime_t(250000), bigtime_t(0)}) {
		bigtime_t time = wanted;
		ASSERT_EQ(track->SeekToTime(&time), B_OK);
		EXPECT_NEAR(time, wanted, 1000);
		EXPECT_EQ(track->CurrentTime(), time);
	}
	bigtime_t beyond = 10000000;
	ASSERT_EQ(track->SeekToTime(&beyond), B_OK);
	EXPECT_LE(beyond, 2100000);
}

struct BadInput {
	const char* name;
	// Makes the file in the folder; returns its path.
	std::string (*make)(const TempFolder& folder);
};

const BadInput kBadInputs[] = {
        {"zero_bytes", [](const TempFolder& f) { return f.Write("empty.mp3", ""); }},
        {"random_named_mp3",
         [](const TempFolder& f) { return f.Write("noise.mp3", random_bytes(200000)); }},
        {"random_named_wav",
         [](const TempFolder& f) { return f.Write("noise.wav", random_bytes(5000)); }},
        {"directory",
         [](const TempFolder& f) {
	         std::filesystem::create_directory(f.File("folder.mp3"));
	         return f.File("folder.mp3");
         }},
        {"m3u_playlist",
         [](const TempFolder& f) {
	         make_tone(f.File("a.wav"), "-c:a pcm_s16le", 0.2);
	         return f.Write("list.m3u", "#EXTM3U\n#EXTINF:1,a\n" + f.File("a.wav") + "\n");
         }},
        {"plain_list_named_mp3",
         [](const TempFolder& f) {
	         make_tone(f.File("a.wav"), "-c:a pcm_s16le", 0.2);
	         return f.Write("list.mp3", f.File("a.wav") + "\n" + f.File("a.wav") + "\n");
         }},
        {"ffconcat",
         [](const TempFolder& f) {
	         make_tone(f.File("a.wav"), "-c:a pcm_s16le", 0.2);
	         return f.Write("list.ffconcat",
	                        "ffconcat version 1.0\nfile '" + f.File("a.wav") + "'\n");
         }},
        {"hls_named_mp3",
         [](const TempFolder& f) {
	         make_tone(f.File("a.wav"), "-c:a pcm_s16le", 0.2);
	         return f.Write("stream.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" +
	                                              f.File("a.wav") + "\n#EXT-X-ENDLIST\n");
         }},
        {"truncated_header",
         [](const TempFolder& f) {
	         make_tone(f.File("a.wav"), "-c:a pcm_s16le", 0.2);
	         std::filesystem::resize_file(f.File("a.wav"), 20);
	         return f.File("a.wav");
         }},
};

class MediaBadInput : public testing::TestWithParam<BadInput>
{
};

// Nothing that is not audio yields a decodable audio track.
TEST_P(MediaBadInput, IsNotAudio)
{
	TempFolder folder;
	std::string path = GetParam().make(folder);
	entry_ref ref = ref_for(path);
	BMediaFile file(&ref);
	if (file.InitCheck() == B_OK) {
		EXPECT_EQ(first_audio_track(file), nullptr);
	}
}

INSTANTIATE_TEST_SUITE_P(All, MediaBadInput, testing::ValuesIn(kBadInputs),
                         [](const testing::TestParamInfo<BadInput>& info) {
	                         return std::string(info.param.name);
                         });

// A PCM WAV file of silence whose header claims these values.
std::string wav_file(uint32 rate, uint16 channels, uint16 bits, uint32 dataBytes = 4096)
{
	return quibo::testing::wav_header(rate, channels, bits, dataBytes) +
	       std::string(dataBytes, '\0');
}

struct WavHeaderCase {
	const char* name;
	uint32 rate;
	uint16 channels;
	uint16 bits;
	bool audio;
};

// Rates and channel counts beyond what any decoder delivers, and sizes of
// zero, are refused as not audio, with no overflow in the buffer arithmetic
// on the way; the largest that are real still play.
const WavHeaderCase kWavHeaders[] = {
        {"rate_zero", 0, 2, 16, false},
        {"rate_0x7fffffff", 0x7fffffff, 2, 16, false},
        {"rate_0xffffffff", 0xffffffff, 1, 8, false},
        {"rate_768001", 768001, 2, 16, false},
        {"rate_768000", 768000, 2, 16, true},
        {"no_channels", 44100, 0, 16, false},
        {"channels_65", 44100, 65, 16, false},
        {"channels_64", 44100, 64, 16, true},
        {"mono_zero_bits", 44100, 1, 0, false},
        {"rate_and_channels_at_the_limits", 768000, 64, 32, true},
};

class WavHeaders : public testing::TestWithParam<WavHeaderCase>
{
};

TEST_P(WavHeaders, AbsurdValuesAreNotAudio)
{
	const WavHeaderCase& c = GetParam();
	TempFolder folder;
	entry_ref ref = ref_for(folder.Write("header.wav", wav_file(c.rate, c.channels, c.bits)));
	BMediaFile file(&ref);
	BMediaTrack* track = file.InitCheck() == B_OK ? first_audio_track(file) : nullptr;
	ASSERT_EQ(track != nullptr, c.audio);
	if (!c.audio)
		return;
	media_format format;
	ASSERT_EQ(track->DecodedFormat(&format), B_OK);
	const media_raw_audio_format& raw = format.u.raw_audio;
	EXPECT_EQ(raw.frame_rate, float(c.rate));
	EXPECT_EQ(raw.channel_count, c.channels);
	// A guard after the buffer catches a read past its size.
	std::vector<uint8> buffer(raw.buffer_size + 64, 0xAB);
	int64 frames = 0;
	EXPECT_EQ(track->ReadFrames(buffer.data(), &frames), B_OK);
	EXPECT_GT(frames, 0);
	for (size_t i = raw.buffer_size; i < buffer.size(); i++)
		ASSERT_EQ(buffer[i], 0xAB);
	bigtime_t far = INT64_MAX;
	track->SeekToTime(&far);
	EXPECT_GE(far, 0);
}

INSTANTIATE_TEST_SUITE_P(All, WavHeaders, testing::ValuesIn(kWavHeaders),
                         [](const testing::TestParamInfo<WavHeaderCase>& info) {
	                         return std::string(info.param.name);
                         });

// The peak of the process's mapped memory, in kB (VmPeak).
int64 peak_mapped_kb()
{
	std::ifstream status("/proc/self/status");
	std::string line;
	while (std::getline(status, line)) {
		if (line.rfind("VmPeak:", 0) == 0)
			return std::stoll(line.substr(7));
	}
	return -1;
}

// 96 bytes: a WavPack block header (one second of 16-bit stereo at 44.1 kHz,
// no data) and an APE tag whose one text item claims 1.3 GB, which FFmpeg's
// tag reader allocated before reading it. Also in the fuzzer's corpus.
std::string wavpack_with_huge_tag_claim()
{
	auto le32 = [](uint32 value) {
		return std::string{char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
	};
	const uint32 flags = 0x1 | 0x800 | 0x1000 | (9u << 23);
	std::string block = "wvpk" + le32(24) + std::string{0x10, 0x04, 0, 0} + le32(44100) + le32(0) +
	                    le32(44100) + le32(flags) + le32(0);
	std::string item = le32(0x50000000) + le32(0) + "Title" + std::string(1, '\0');
	item.resize(32, '\0');
	std::string footer = "APETAGEX" + le32(2000) + le32(uint32(item.size()) + 32) + le32(1) +
	                     le32(0) + std::string(8, '\0');
	return block + item + footer;
}

// A file cannot make the process map what it claims: the open stays within
// the add-on's bound on one allocation.
TEST(MediaFile, HugeAllocationClaimIsNotMapped)
{
	TempFolder folder;
	std::string bytes = wavpack_with_huge_tag_claim();
	ASSERT_EQ(bytes.size(), 96u);
	// The add-on and FFmpeg are loaded first, by a real file.
	ASSERT_TRUE(make_tone(folder.File("tone.wv"), "-c:a wavpack", 0.2));
	{
		entry_ref tone = ref_for(folder.File("tone.wv"));
		BMediaFile file(&tone);
		ASSERT_EQ(file.InitCheck(), B_OK);
		ASSERT_NE(first_audio_track(file), nullptr);
	}
	entry_ref ref = ref_for(folder.Write("claim.wv", bytes));
	int64 before = peak_mapped_kb();
	ASSERT_GT(before, 0);
	BMediaFile file(&ref);
	BMediaTrack* track = file.InitCheck() == B_OK ? first_audio_track(file) : nullptr;
	EXPECT_LT(peak_mapped_kb() - before, 128 * 1024);
	// FFmpeg's tag reader was refused the block and dropped the tag; what is
	// left holds no audio, and the file is refused as not audio.
	EXPECT_EQ(track, nullptr);
	// The add-on's own tag reader meets the same bound.
	std::string title;
	EXPECT_EQ(quibo::read_embedded_tag(folder.File("claim.wv"), "title", &title),
	          B_ENTRY_NOT_FOUND);
	EXPECT_LT(peak_mapped_kb() - before, 128 * 1024);
}

// A file cut short in its data plays what is there and then ends.
TEST(MediaFile, TruncatedDataEndsEarly)
{
	TempFolder folder;
	for (const char* name : {"tone.mp3", "tone.flac", "tone.ogg"}) {
		std::string path = folder.File(name);
		ASSERT_TRUE(make_tone(path, "", 8.0));
		std::filesystem::resize_file(path, std::filesystem::file_size(path) * 6 / 10);
		entry_ref ref = ref_for(path);
		BMediaFile file(&ref);
		ASSERT_EQ(file.InitCheck(), B_OK) << name;
		BMediaTrack* track = first_audio_track(file);
		ASSERT_NE(track, nullptr) << name;
		media_format format;
		track->DecodedFormat(&format);
		std::vector<uint8> buffer(format.u.raw_audio.buffer_size);
		int64 total = 0, frames = 0;
		int reads = 0;
		while (reads++ < 10000 && track->ReadFrames(buffer.data(), &frames) == B_OK && frames >= 0)
			total += frames;
		EXPECT_LT(reads, 10000) << name;
		EXPECT_GT(total, 0) << name;
		EXPECT_LT(total, 44100 * 8 * 8 / 10) << name;
	}
}

// Garbage in the middle of the data: the decoder skips or stops there, and
// reading still comes to an end without reading past the buffer.
TEST(MediaFile, CorruptDataInTheMiddleEnds)
{
	TempFolder folder;
	for (const char* name : {"tone.mp3", "tone.flac", "tone.ogg", "tone.m4a"}) {
		std::string path = folder.File(name);
		ASSERT_TRUE(make_tone(path, "", 4.0));
		size_t size = std::filesystem::file_size(path);
		{
			std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
			file.seekp(std::streamoff(size / 2));
			std::string noise = random_bytes(size / 5);
			file.write(noise.data(), std::streamsize(noise.size()));
		}
		entry_ref ref = ref_for(path);
		BMediaFile file(&ref);
		BMediaTrack* track = file.InitCheck() == B_OK ? first_audio_track(file) : nullptr;
		ASSERT_NE(track, nullptr) << name;
		media_format format;
		track->DecodedFormat(&format);
		std::vector<uint8> buffer(format.u.raw_audio.buffer_size + 64, 0xAB);
		int64 total = 0, frames = 0;
		int reads = 0;
		while (reads++ < 100000 && track->ReadFrames(buffer.data(), &frames) == B_OK && frames >= 0)
			total += frames;
		EXPECT_LT(reads, 100000) << name;
		EXPECT_GT(total, 44100) << name;
		for (size_t i = format.u.raw_audio.buffer_size; i < buffer.size(); i++)
			ASSERT_EQ(buffer[i], 0xAB) << name;
	}
}

// A ref whose directory is no longer the one it names opens nothing.
TEST(MediaFile, RefWithWrongDirectoryIsRefused)
{
	TempFolder folder;
	std::string path = folder.File("tone.wav");
	ASSERT_TRUE(make_tone(path, "-c:a pcm_s16le", 0.2));
	entry_ref ref = ref_for(path);
	ref.directory += 1;
	BMediaFile file(&ref);
	EXPECT_NE(file.InitCheck(), B_OK);
	EXPECT_EQ(file.TrackAt(0), nullptr);
	entry_ref empty;
	BMediaFile none(&empty);
	EXPECT_NE(none.InitCheck(), B_OK);
}

class SyntheticMedia : public testing::Test
{
protected:
	static void SetUpTestSuite() { quibo::testing::install_synthetic_extractor(); }
	entry_ref Describe(const std::string& description)
	{
		return ref_for(fFolder.Write("media.syn", "quibo-synthetic-media\n" + description));
	}
	TempFolder fFolder;
};

// Tracks handed out stay valid until released; a released index gives a
// new track; a missing track ends TrackAt before the count.
TEST_F(SyntheticMedia, TracksAndRelease)
{
	entry_ref ref =
	        Describe("count 4\ntrack video\ntrack encoded undecodable\ntrack missing\ntrack raw\n");
	BMediaFile file(&ref);
	ASSERT_EQ(file.InitCheck(), B_OK);
	EXPECT_EQ(file.CountTracks(), 4);
	BMediaTrack* video = file.TrackAt(0);
	ASSERT_NE(video, nullptr);
	EXPECT_EQ(file.TrackAt(0), video);
	media_format format;
	EXPECT_EQ(video->EncodedFormat(&format), B_OK);
	EXPECT_EQ(format.type, B_MEDIA_ENCODED_VIDEO);
	EXPECT_EQ(file.ReleaseTrack(video), B_OK);
	EXPECT_EQ(file.ReleaseTrack(video), B_BAD_VALUE);
	BMediaTrack* encoded = file.TrackAt(1);
	ASSERT_NE(encoded, nullptr);
	EXPECT_NE(encoded->DecodedFormat(&format), B_OK);
	EXPECT_EQ(file.TrackAt(2), nullptr);
	EXPECT_NE(file.TrackAt(3), nullptr);
	EXPECT_EQ(file.TrackAt(4), nullptr);
	EXPECT_EQ(file.TrackAt(-1), nullptr);
}

// Without a usable media add-on (none at the path, or another kind of
// shared object there) files are refused, the first one named on standard
// error with the reason, and nothing crashes. The add-on is looked for once
// per process, so each case runs in a freshly started copy of this test.
TEST(MediaAddOn, MissingOrForeignAddOnRefusesFilesWithAReason)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const char* build = getenv("QUIBO_BUILD_DIR");
	const std::string foreign =
	        build != nullptr
	                ? std::string(build) + "/add-ons/input_server/filters/QuiboKeyFilter.so"
	                : "/nonexistent/foreign.so";
	struct AddOnCase {
		std::string path;
		const char* reason;
	};
	for (const AddOnCase& c : {AddOnCase{"/nonexistent/ffmpeg.so", "cannot open shared object"},
	                           AddOnCase{foreign, "not a media add-on|cannot open shared"}}) {
		SCOPED_TRACE(c.path);
		TempFolder folder;
		std::string first =
		        folder.Write("first.wav", quibo::testing::wav_header(44100, 2, 16, 4096) +
		                                          std::string(4096, '\0'));
		std::string second =
		        folder.Write("second.wav", quibo::testing::wav_header(44100, 2, 16, 4096) +
		                                           std::string(4096, '\0'));
		EXPECT_EXIT(
		        {
			        setenv("QUIBO_MEDIA_ADDON", c.path.c_str(), 1);
			        bool refused = true;
			        for (const std::string& path : {first, second}) {
				        entry_ref ref = ref_for(path);
				        BMediaFile file(&ref);
				        refused = refused && file.InitCheck() == B_MEDIA_NO_HANDLER &&
				                  file.CountTracks() == 0;
			        }
			        fflush(stderr);
			        _exit(refused ? 0 : 1);
		        },
		        testing::ExitedWithCode(0),
		        std::string("cannot open [^\n]*first\\.wav: the FFmpeg media add-on is not "
		                    "installed \\([^\n]*(") +
		                c.reason + ")");
	}
}

} // namespace
