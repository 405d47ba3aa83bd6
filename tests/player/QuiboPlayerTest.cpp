// The audio source and the buffer filling: track choice, sample formats,
// silence, the end of the data and its time arithmetic, late end-of-track
// messages, the destructor's reports, and a fill that allocates nothing.
#include "AllocationCounter.h"
#include "PlayerTestSupport.h"
#include "app/MessageQueue.h"
#include "kernel/OS.h"
#include "media/AudioFile.h"
#include "media/MediaFile.h"
#include "media/SoundPlayer.h"
#include "media/output/AudioOutput.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace
{

using quibo::testing::ref_for;

struct TrackChoice {
	const char* name;
	const char* tracks;
	int32 chosen; // -1: not audio
};

const TrackChoice kTrackChoices[] = {
        {"video_then_raw", "track video\ntrack raw\n", 1},
        {"undecodable_then_raw", "track encoded undecodable\ntrack raw\n", 1},
        {"decodable_encoded_first", "track encoded\ntrack raw\n", 0},
        {"missing_track_ends_scan", "count 3\ntrack video\ntrack missing\ntrack raw\n", -1},
        {"video_only", "track video\n", -1},
        {"no_tracks", "", -1},
};

class TrackChoiceTest : public PlayerTest, public testing::WithParamInterface<TrackChoice>
{
};

// The first raw or decodable audio track is kept; the others were given back
// (a released index yields a new track), and IsAudioFile agrees.
TEST_P(TrackChoiceTest, FirstUsableAudioTrack)
{
	const TrackChoice& c = GetParam();
	entry_ref ref = Synthetic("media.syn", c.tracks);
	QuiboPlayer::FileData data(ref);
	EXPECT_EQ(data.fValid, c.chosen >= 0);
	EXPECT_EQ(quibo::is_audio_file(ref), c.chosen >= 0);
	EXPECT_EQ(data.fRef, ref);
	if (c.chosen < 0) {
		EXPECT_EQ(data.fTrack, nullptr);
		return;
	}
	EXPECT_EQ(data.fMediaFile->TrackAt(c.chosen), data.fTrack);
	for (int32 i = 0; i < c.chosen; i++) {
		BMediaTrack* other = data.fMediaFile->TrackAt(i);
		EXPECT_NE(other, nullptr);
		EXPECT_NE(other, data.fTrack);
	}
}

INSTANTIATE_TEST_SUITE_P(All, TrackChoiceTest, testing::ValuesIn(kTrackChoices),
                         [](const testing::TestParamInfo<TrackChoice>& info) {
	                         return std::string(info.param.name);
                         });

TEST_F(PlayerTest, NonMediaIsNotAudio)
{
	EXPECT_FALSE(quibo::is_audio_file(ref_for(fFolder.Write("notes.txt", "just words\n"))));
	EXPECT_FALSE(quibo::is_audio_file(ref_for(fFolder.Write("empty.mp3", ""))));
	EXPECT_FALSE(quibo::is_audio_file(entry_ref()));
	EXPECT_TRUE(quibo::is_audio_file(Tone("tone.wav", 0.1, "-c:a pcm_s16le")));
}

struct FillCase {
	const char* name;
	const char* track;
	int64 soundFrames; // decoded frames at the start, silence after them; -1: the whole fill
};

const FillCase kFillCases[] = {
        {"uchar_stereo_short_data", "track raw format=0x11 channels=2 buffer=64 frames=10", 10},
        {"short_mono_short_data", "track raw format=0x2 channels=1 buffer=64 frames=3", 3},
        {"short_read_joins_the_next", "track raw format=0x2 channels=1 buffer=64 reads=short:3",
         -1},
        {"zero_read_is_skipped", "track raw format=0x24 channels=2 buffer=64 reads=zero", -1},
        {"int_full_read", "track raw format=0x4 channels=2 buffer=64", -1},
};

// A synthetic track at the output's rate, so that what the fill gives is
// the track's frames one for one, converted to float stereo.
std::string at_output_rate(const std::string& track)
{
	return track + " rate=" + std::to_string(int(BSoundPlayer::OutputFormat().frame_rate));
}

// The frames of a fill of the output's format whose left sample is not 0.
int64 sounding_frames(const std::vector<float>& fill)
{
	int64 frames = 0;
	for (size_t i = 0; i + 1 < fill.size(); i += 2)
		frames += fill[i] != 0 ? 1 : 0;
	return frames;
}

class FillTest : public PlayerTest, public testing::WithParamInterface<FillCase>
{
};

// The fill is in the output's format (the decoder converts into it ahead):
// the decoded frames stand at the start, silence (0) fills the rest, and
// the fill that gives the last frames is not the end of the data yet. The
// decoder's reads reach the fill through the ring decoded ahead: a short
// read is joined with the next, an empty one skipped.
TEST_P(FillTest, PadsWithSilence)
{
	const FillCase& c = GetParam();
	ASSERT_EQ(Load(Synthetic("fill.syn", at_output_rate(c.track) + " byte=0x11\n")), B_OK);
	const media_raw_audio_format output = BSoundPlayer::OutputFormat();
	size_t frames = output.buffer_size / (2 * sizeof(float));
	std::vector<float> buffer(2 * frames + 16, 7.f);
	QuiboPlayer::FillBuffer(fPlayer, buffer.data(), output.buffer_size, output);
	size_t sound = c.soundFrames < 0 ? frames : size_t(c.soundFrames);
	for (size_t i = 0; i < 2 * frames; i++) {
		if (i / 2 < sound)
			ASSERT_NE(buffer[i], 0.f) << "sample " << i;
		else
			ASSERT_EQ(buffer[i], 0.f) << "sample " << i;
	}
	for (size_t i = 2 * frames; i < buffer.size(); i++)
		ASSERT_EQ(buffer[i], 7.f);
	EXPECT_EQ(Status(), PlayerProtocol::kPaused);
	fWatcher->Sync();
	EXPECT_TRUE(fWatcher->Messages(PlayerProtocol::kEndOfFileNotice).empty());
}

INSTANTIATE_TEST_SUITE_P(All, FillTest, testing::ValuesIn(kFillCases),
                         [](const testing::TestParamInfo<FillCase>& info) {
	                         return std::string(info.param.name);
                         });

// After the end every fill is silence and moves the fill's time on by one
// buffer; the end is posted once, without a message made on the fill's
// thread, and gives one report with "ended" and one notice; "length" is
// the duration after the load and the end time + 1 after the end (1024
// frames at the output's rate), where the time then stays.
TEST_F(PlayerTest, EndOfDataArithmetic)
{
	constexpr int64 kFrames = 1024;
	entry_ref ref = Synthetic("end.syn", at_output_rate("track raw format=0x2 channels=2 "
	                                                    "buffer=4096 frames=1024 "
	                                                    "duration=5000000") +
	                                             "\n");
	ASSERT_EQ(Load(ref), B_OK);
	std::vector<BMessage> reports = Reports();
	ASSERT_EQ(reports.size(), 1u);
	int64 length = 0;
	EXPECT_EQ(reports[0].FindInt64("length", &length), B_OK);
	EXPECT_EQ(length, 5000000);
	BMessage info = Request(PlayerProtocol::kGetFileInfo);
	EXPECT_EQ(info.FindInt64("length", &length), B_OK);
	EXPECT_EQ(length, 5000000);
	fWatcher->Clear();

	constexpr int kAfterEnd = 3;
	const media_raw_audio_format output = BSoundPlayer::OutputFormat();
	std::vector<float> buffer(output.buffer_size / sizeof(float));
	{
		// The looper stays busy meanwhile, so the 'eotr' waits in its queue.
		LooperBlocker blocker(fPlayer);
		int64 given = 0;
		for (int i = 0; i < 100 && given < kFrames; i++) {
			QuiboPlayer::FillBuffer(fPlayer, buffer.data(), output.buffer_size, output);
			given += sounding_frames(buffer);
		}
		EXPECT_EQ(given, kFrames);
		for (int i = 0; i < kAfterEnd; i++) {
			std::fill(buffer.begin(), buffer.end(), 0.5f);
			QuiboPlayer::FillBuffer(fPlayer, buffer.data(), output.buffer_size, output);
			EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0.f), int64(buffer.size()));
		}
		BMessageQueue* queue = fPlayer->MessageQueue();
		bigtime_t until = system_time() + kWatchdog;
		while (queue->FindMessage(PlayerProtocol::kEndOfTrack, 0) == nullptr &&
		       system_time() < until)
			snooze(1000);
		EXPECT_NE(queue->FindMessage(PlayerProtocol::kEndOfTrack, 0), nullptr);
		EXPECT_EQ(queue->FindMessage(PlayerProtocol::kEndOfTrack, 1), nullptr);
	}

	ASSERT_TRUE(fWatcher->WaitFor(PlayerProtocol::kEndOfFileNotice));
	reports = Reports();
	std::vector<BMessage> all = fWatcher->Messages();
	ASSERT_EQ(all.size(), 2u);
	EXPECT_EQ(all[0].what, PlayerProtocol::kStatusReport);
	EXPECT_EQ(all[1].what, PlayerProtocol::kEndOfFileNotice);
	bool ended = false;
	int32 status = 0;
	EXPECT_EQ(all[0].FindBool("ended", &ended), B_OK);
	EXPECT_TRUE(ended);
	EXPECT_EQ(all[0].FindInt32("status", &status), B_OK);
	EXPECT_EQ(uint32(status), PlayerProtocol::kPaused);
	entry_ref ended_ref;
	EXPECT_EQ(all[1].FindRef("ref", &ended_ref), B_OK);
	EXPECT_EQ(ended_ref, ref);
	const int64 end = int64(double(kFrames) * 1e6 / double(output.frame_rate));
	EXPECT_EQ(all[1].FindInt64("length", &length), B_OK);
	EXPECT_EQ(length, end + 1);

	BMessage time = Request(PlayerProtocol::kGetTime);
	int64 now = -1;
	EXPECT_EQ(time.FindInt64("time", &now), B_OK);
	EXPECT_EQ(now, end);
}

// A decoder behind the fill (its read stalls, as slow storage makes it) is
// an underrun, not an end: the fills give silence and post nothing; once
// the read returns, the file goes on from the frame after the last one
// given, every frame is given once, and only then comes the end.
TEST_F(PlayerTest, UnderrunIsSilenceNotAnEnd)
{
	// 1024 frames a read; the prime takes 24 reads, the thread stalls in read 40.
	constexpr int64 kFrames = 1024 * 100;
	ASSERT_EQ(Load(Synthetic("slow.syn", at_output_rate("track raw format=0x2 channels=2 "
	                                                    "buffer=4096 stall=40 frames=" +
	                                                    std::to_string(kFrames)) +
	                                             " byte=0x11\n")),
	          B_OK);
	Reports();
	fWatcher->Clear();
	for (bigtime_t until = system_time() + kWatchdog;
	     quibo::testing::synthetic_stalls_waiting() == 0 && system_time() < until;)
		snooze(1000);
	ASSERT_EQ(quibo::testing::synthetic_stalls_waiting(), 1);
	const media_raw_audio_format output = BSoundPlayer::OutputFormat();
	std::vector<float> buffer(output.buffer_size / sizeof(float));
	auto fill = [&] {
		std::fill(buffer.begin(), buffer.end(), 0.f);
		QuiboPlayer::FillBuffer(fPlayer, buffer.data(), output.buffer_size, output);
		return sounding_frames(buffer);
	};
	int64 given = 0, silentFills = 0;
	for (int i = 0; i < 1000 && silentFills == 0; i++) {
		int64 frames = fill();
		given += frames;
		silentFills += frames == 0 ? 1 : 0;
	}
	ASSERT_EQ(silentFills, 1) << "the decoder never fell behind";
	EXPECT_EQ(given, 40 * 1024);
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(fill(), 0);
	fWatcher->Sync();
	snooze(20000);
	EXPECT_TRUE(fWatcher->Messages(PlayerProtocol::kEndOfFileNotice).empty());
	EXPECT_EQ(fPlayer->MessageQueue()->FindMessage(PlayerProtocol::kEndOfTrack, 0), nullptr);

	quibo::testing::release_synthetic_stalls();
	bigtime_t until = system_time() + kWatchdog;
	while (given < kFrames && system_time() < until) {
		int64 frames = fill();
		given += frames;
		if (frames == 0)
			snooze(1000);
	}
	EXPECT_EQ(given, kFrames);
	EXPECT_EQ(fill(), 0);
	EXPECT_TRUE(fWatcher->WaitFor(PlayerProtocol::kEndOfFileNotice));
}

// An 'eotr' still queued when its file was replaced neither stops nor
// reports the file now attached.
TEST_F(PlayerTest, LateEndOfTrackIsIgnored)
{
	ASSERT_EQ(Load(Synthetic("a.syn", "track raw frames=0\n")), B_OK);
	Reports();
	fWatcher->Clear();
	entry_ref next = Synthetic("b.syn", "track raw frames=441000\n");
	std::vector<uint8> buffer(4096);
	media_raw_audio_format format;
	{
		LooperBlocker blocker(fPlayer);
		BMessage load(PlayerProtocol::kLoad);
		load.AddRef("ref", &next);
		load.AddBool("play", true);
		fMessenger.SendMessage(&load);
		QuiboPlayer::FillBuffer(fPlayer, buffer.data(), buffer.size(), format); // posts 'eotr'
	}

	ASSERT_TRUE(fWatcher->WaitFor(PlayerProtocol::kStatusReport));
	EXPECT_EQ(Status(), PlayerProtocol::kPlaying);
	fWatcher->Sync();
	EXPECT_TRUE(fWatcher->Messages(PlayerProtocol::kEndOfFileNotice).empty());
	std::vector<BMessage> reports = Reports();
	ASSERT_EQ(reports.size(), 1u);
	entry_ref attached;
	EXPECT_EQ(reports[0].FindRef("ref", &attached), B_OK);
	EXPECT_EQ(attached, next);
}

// Reports that name a file carry the tag of the load that attached it, so
// that the sender can tell its latest load from the ones it replaced; a
// refused load leaves the tag of the file that goes on.
TEST_F(PlayerTest, ReportsCarryTheTagOfTheirLoad)
{
	entry_ref a = Synthetic("a.syn", "track raw frames=441000\n");
	entry_ref b = Synthetic("b.syn", "track raw frames=441000\n");
	entry_ref ending = Synthetic("ending.syn", "track raw frames=0\n");
	entry_ref text = ref_for(fFolder.Write("notes.txt", "just words\n"));
	struct Step {
		const char* name;
		uint32 what;
		const entry_ref* ref;
		int64 tag;      // -1: the request carries none
		int64 reported; // -1: no report names a file
	};
	const Step steps[] = {
	        {"LoadA", PlayerProtocol::kLoad, &a, 7, 7},
	        {"Pause", PlayerProtocol::kPause, nullptr, -1, 7},
	        {"RefusedLoad", PlayerProtocol::kLoad, &text, 8, -1},
	        {"Resume", PlayerProtocol::kPlay, nullptr, -1, 7},
	        {"LoadB", PlayerProtocol::kLoad, &b, 9, 9},
	        {"Untagged", PlayerProtocol::kLoad, &a, -1, 0},
	        {"Eject", PlayerProtocol::kEject, nullptr, -1, -1},
	};
	for (const Step& step : steps) {
		SCOPED_TRACE(step.name);
		fWatcher->Clear();
		BMessage request(step.what);
		if (step.ref != nullptr) {
			request.AddRef("ref", step.ref);
			request.AddBool("play", true);
		}
		if (step.tag >= 0)
			request.AddInt64(PlayerProtocol::kLoadTagField, step.tag);
		Request(request);
		std::vector<BMessage> reports = Reports();
		for (const BMessage& report : reports) {
			int64 tag = -1;
			report.FindInt64(PlayerProtocol::kLoadTagField, &tag);
			EXPECT_EQ(tag, report.HasField("ref") ? step.reported : -1);
		}
		EXPECT_EQ(reports.empty(), step.what == PlayerProtocol::kLoad && step.reported < 0);
	}

	// The end of the data: the notice names the file and its load's tag.
	fWatcher->Clear();
	BMessage load(PlayerProtocol::kLoad);
	load.AddRef("ref", &ending);
	load.AddInt64(PlayerProtocol::kLoadTagField, 11);
	Request(load);
	std::vector<uint8> buffer(4096);
	media_raw_audio_format format;
	QuiboPlayer::FillBuffer(fPlayer, buffer.data(), buffer.size(), format);
	ASSERT_TRUE(fWatcher->WaitFor(PlayerProtocol::kEndOfFileNotice));
	int64 tag = -1;
	EXPECT_EQ(fWatcher->Messages(PlayerProtocol::kEndOfFileNotice)[0].FindInt64(
	                  PlayerProtocol::kLoadTagField, &tag),
	          B_OK);
	EXPECT_EQ(tag, 11);
}

// A report names what the file says of its track as its opening read it,
// texts cut for the displays (at most 1023 bytes, never inside a character;
// none when blank); the picture is told, and handed over from memory.
TEST_F(PlayerTest, ReportsTellWhatTheFileSaysOfItsTrack)
{
	std::string longTitle;
	for (int i = 0; i < 700; i++)
		longTitle += "\xc3\xa9"; // 1400 bytes of two-byte characters
	entry_ref tagged = Tone("tagged.mp3", 1,
	                        "-c:a libmp3lame -metadata title='" + longTitle +
	                                "' -metadata artist=Band -metadata album=' ' -metadata "
	                                "album_artist=Various -metadata genre=Jazz -metadata track=4/9 "
	                                "-metadata disc=1");
	entry_ref plain = Tone("plain.wav", 1, "-c:a pcm_s16le");
	ASSERT_EQ(Load(tagged, true), B_OK);
	std::vector<BMessage> reports = Reports();
	ASSERT_FALSE(reports.empty());
	const BMessage& report = reports.back();
	std::string title, artist, albumArtist, genre;
	ASSERT_EQ(report.FindString(PlayerProtocol::kTitleField, &title), B_OK);
	EXPECT_EQ(title, longTitle.substr(0, 1022));
	EXPECT_EQ(report.FindString(PlayerProtocol::kArtistField, &artist), B_OK);
	EXPECT_EQ(artist, "Band");
	EXPECT_FALSE(report.HasField(PlayerProtocol::kAlbumField)) << "a blank album is none";
	EXPECT_EQ(report.FindString(PlayerProtocol::kAlbumArtistField, &albumArtist), B_OK);
	EXPECT_EQ(albumArtist, "Various");
	EXPECT_EQ(report.FindString(PlayerProtocol::kGenreField, &genre), B_OK);
	EXPECT_EQ(genre, "Jazz");
	int32 track = 0, disc = 0;
	EXPECT_EQ(report.FindInt32(PlayerProtocol::kTrackNumberField, &track), B_OK);
	EXPECT_EQ(track, 4);
	EXPECT_EQ(report.FindInt32(PlayerProtocol::kDiscNumberField, &disc), B_OK);
	EXPECT_EQ(disc, 1);
	bool picture = true;
	EXPECT_EQ(report.FindBool(PlayerProtocol::kPictureField, &picture), B_OK);
	EXPECT_FALSE(picture);
	EXPECT_EQ(Request(PlayerProtocol::kGetPicture).what, uint32(B_ENTRY_NOT_FOUND));

	// A reply that carries the status carries them too.
	BMessage paused = Request(PlayerProtocol::kPause);
	EXPECT_EQ(paused.FindString(PlayerProtocol::kArtistField, &artist), B_OK);
	EXPECT_EQ(artist, "Band");

	fWatcher->Clear();
	ASSERT_EQ(Load(plain, true), B_OK);
	reports = Reports();
	ASSERT_FALSE(reports.empty());
	for (const char* field :
	     {PlayerProtocol::kTitleField, PlayerProtocol::kArtistField, PlayerProtocol::kAlbumField,
	      PlayerProtocol::kTrackNumberField, PlayerProtocol::kDiscNumberField})
		EXPECT_FALSE(reports.back().HasField(field)) << field;

	// The picture, from the file's opening: the bytes, their type, the file.
	const std::string png = fFolder.File("cover.png");
	ASSERT_EQ(system(("ffmpeg -loglevel error -f lavfi -i testsrc=size=16x16 -frames:v 1 '" + png +
	                  "'")
	                         .c_str()),
	          0);
	const std::string covered = fFolder.File("covered.flac");
	ASSERT_EQ(system(("ffmpeg -loglevel error -f lavfi -i sine=duration=1 -i '" + png +
	                  "' -map 0:a -map 1:v -c:v copy -disposition:v attached_pic -c:a flac '" +
	                  covered + "'")
	                         .c_str()),
	          0);
	entry_ref coveredRef = quibo::testing::ref_for(covered);
	BMessage load(PlayerProtocol::kLoad);
	load.AddRef("ref", &coveredRef);
	load.AddInt64(PlayerProtocol::kLoadTagField, 5);
	ASSERT_EQ(Request(load).what, uint32(B_OK));
	BMessage reply = Request(PlayerProtocol::kGetPicture);
	ASSERT_EQ(reply.what, uint32(B_OK));
	const void* data = nullptr;
	ssize_t size = 0;
	ASSERT_EQ(reply.FindData(PlayerProtocol::kDataField, B_RAW_TYPE, &data, &size), B_OK);
	std::ifstream in(png, std::ios::binary);
	EXPECT_EQ(std::string(static_cast<const char*>(data), size_t(size)),
	          std::string(std::istreambuf_iterator<char>(in), {}));
	std::string type;
	EXPECT_EQ(reply.FindString(PlayerProtocol::kTypeField, &type), B_OK);
	EXPECT_EQ(type, "image/png");
	entry_ref named;
	int64 tag = 0;
	EXPECT_EQ(reply.FindRef(PlayerProtocol::kRefField, &named), B_OK);
	EXPECT_EQ(named, coveredRef);
	EXPECT_EQ(reply.FindInt64(PlayerProtocol::kLoadTagField, &tag), B_OK);
	EXPECT_EQ(tag, 5);
	Request(PlayerProtocol::kEject);
	EXPECT_EQ(Request(PlayerProtocol::kGetPicture).what, uint32(B_NO_INIT));
}

// Destroying the player while it plays: a last report with 'emty', then the
// quit notice, to every watcher.
TEST_F(PlayerTest, DestructorReportsEmptyThenQuit)
{
	Watcher* second = StartWatcher();
	ASSERT_TRUE(second->WaitFor(PlayerProtocol::kStatusReport));
	second->Clear();
	ASSERT_EQ(Load(Synthetic("long.syn", "track raw frames=4410000\n"), true), B_OK);
	ASSERT_EQ(Status(), PlayerProtocol::kPlaying);
	Reports();
	second->Sync(); // the report of the load has reached it too
	fWatcher->Clear();
	second->Clear();
	DestroyPlayer();
	for (Watcher* watcher : {fWatcher, second}) {
		ASSERT_TRUE(watcher->WaitFor(PlayerProtocol::kQuitNotice));
		std::vector<BMessage> got = watcher->Messages();
		ASSERT_EQ(got.size(), 2u);
		EXPECT_EQ(got[0].what, PlayerProtocol::kStatusReport);
		int32 status = 0;
		got[0].FindInt32("status", &status);
		EXPECT_EQ(uint32(status), PlayerProtocol::kEmpty);
		EXPECT_FALSE(got[0].HasField("ref"));
		EXPECT_EQ(got[1].what, PlayerProtocol::kQuitNotice);
	}
}

// A file cut short or deleted while it plays ends as a file does, and the
// looper keeps answering.
TEST_F(PlayerTest, FileChangedWhilePlayingEnds)
{
	struct Case {
		const char* name;
		void (*change)(const std::string& path);
	} cases[] = {
	        {"truncated.flac", [](const std::string& path) { truncate(path.c_str(), 2000); }},
	        {"deleted.flac", [](const std::string& path) { unlink(path.c_str()); }},
	        {"emptied.wav", [](const std::string& path) { truncate(path.c_str(), 0); }},
	};
	for (const Case& c : cases) {
		entry_ref ref = Tone(c.name, 1.0);
		fWatcher->Clear();
		ASSERT_EQ(Load(ref, true), B_OK) << c.name;
		snooze(50000);
		c.change(fFolder.File(c.name));
		ASSERT_TRUE(fWatcher->WaitFor(PlayerProtocol::kEndOfFileNotice)) << c.name;
		EXPECT_EQ(Status(), PlayerProtocol::kPaused) << c.name;
	}
}

struct CountingTap : quibo::AudioTap {
	CountingTap()
	{
		function = [](void* cookie, const float* frames, int32 count, bigtime_t) {
			quibo::testing::count_allocations_of_this_thread();
			auto* self = static_cast<CountingTap*>(cookie);
			for (int32 i = 0; i < count * 2; i++) {
				if (frames[i] != 0.f) {
					self->sound = true;
					break;
				}
			}
		};
		cookie = this;
	}
	std::atomic<bool> sound{false};
};

// Real files of every format play to their end through the null sink, each
// joined by the next as a list plays, and meanwhile the stream's thread (the
// mix and the fill) allocates nothing, frees nothing and reads no file: the
// reading and decoding happen on the track's own threads.
TEST_F(PlayerTest, RealFilesPlayWithoutAllocating)
{
	const struct {
		const char* name;
		const char* options;
	} files[] = {
	        {"tone.wav", "-c:a pcm_s16le"},  {"tone.flac", "-c:a flac"},
	        {"tone.mp3", "-c:a libmp3lame"}, {"tone.ogg", "-c:a libvorbis"},
	        {"tone.opus", "-c:a libopus"},   {"tone.m4a", "-c:a aac"},
	};
	std::vector<entry_ref> refs;
	for (const auto& file : files)
		refs.push_back(Tone(file.name, 0.4, file.options));
	CountingTap tap;
	quibo::AudioOutput::Default().SetTap(&tap);
	quibo::testing::CountedCalls before = quibo::testing::counted_calls();
	for (size_t i = 0; i < refs.size(); i++) {
		const char* name = files[i].name;
		fWatcher->Clear();
		tap.sound = false;
		ASSERT_EQ(Load(refs[i], true), B_OK) << name;
		ASSERT_TRUE(fWatcher->WaitFor(PlayerProtocol::kEndOfFileNotice)) << name;
		EXPECT_TRUE(tap.sound) << name;
		int64 length = 0;
		fWatcher->Messages(PlayerProtocol::kEndOfFileNotice)[0].FindInt64("length", &length);
		EXPECT_NEAR(length, 400000, 30000) << name;
	}
	quibo::testing::CountedCalls after = quibo::testing::counted_calls();
	quibo::AudioOutput::Default().SetTap(nullptr);
	EXPECT_EQ(after.cppNew - before.cppNew, 0);
	EXPECT_EQ(after.cAllocations - before.cAllocations, 0);
	EXPECT_EQ(after.frees - before.frees, 0);
	EXPECT_EQ(after.fileReads - before.fileReads, 0);
}

} // namespace
