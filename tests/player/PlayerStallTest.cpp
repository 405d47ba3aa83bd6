// Slow storage is not heard and does not freeze the player: files play from
// a FUSE mirror whose reads stall, into the real sound server, recorded at
// the sink's monitor with the server's timing. A stall shorter than the
// read-ahead makes no silence, and the player answers its requests at once
// meanwhile; a stall longer than a (shortened) read-ahead is silence, then
// the file goes on from where it stopped, and it is not taken for its end.
// The time the player reports is the time of the sample being heard.
#include "PlayerTestSupport.h"
#include "SoundServer.h"
#include "StallFs.h"
#include "kernel/OS.h"
#include "media/ReadAhead.h"
#include "media/output/AudioOutput.h"

#include <cmath>
#include <cstdlib>
#include <future>
#include <sys/stat.h>

namespace
{

using quibo::testing::StallFs;

constexpr int64 kRate = 48000; // the recorder's
// Quieter than any sample of the tone but near its zero crossings.
constexpr float kSilence = 1e-3f;

class PlayerStall : public PlayerTest
{
protected:
	static void SetUpTestSuite()
	{
		quibo::testing::install_synthetic_extractor();
		quibo::AudioOutput::SetSinkForTesting(quibo::AudioSink::kPulse);
	}

	void SetUp() override
	{
		if (getenv("PULSE_SERVER") == nullptr)
			GTEST_SKIP() << "PULSE_SERVER is not set: no sound server to play into";
		std::string why;
		if (!StallFs::Available(&why))
			GTEST_SKIP() << "no FUSE mount possible: " << why;
		PlayerTest::SetUp();
		ASSERT_STREQ(quibo::AudioOutput::Default().SinkName(), "pulse");
		ASSERT_EQ(system("pactl set-sink-volume @DEFAULT_SINK@ 100% && pactl set-sink-mute "
		                 "@DEFAULT_SINK@ 0"),
		          0);
		fSource = fFolder.File("source");
		ASSERT_EQ(mkdir(fSource.c_str(), 0700), 0);
	}

	void TearDown() override
	{
		quibo::set_read_ahead_time_for_testing(0);
		PlayerTest::TearDown();
	}

	// A request and how long its answer took.
	bigtime_t Timed(uint32 what, BMessage* reply = nullptr)
	{
		bigtime_t start = system_time();
		BMessage answer = Request(what);
		bigtime_t took = system_time() - start;
		if (reply != nullptr)
			*reply = answer;
		return took;
	}

	bigtime_t Time()
	{
		int64 time = -1;
		Request(PlayerProtocol::kGetTime).FindInt64("time", &time);
		return time;
	}

	std::string fSource;
};

// The silences longer than minimum samples between the first and the last
// sound of samples[0, end): their lengths in samples.
std::vector<int64> silences(const std::vector<float>& samples, size_t end, int64 minimum)
{
	end = std::min(end, samples.size());
	size_t first = quibo::testing::first_sound(samples, 0.05f);
	std::vector<int64> found;
	int64 run = 0;
	for (size_t i = first; i < end; i++) {
		if (std::fabs(samples[i]) < kSilence) {
			run++;
			continue;
		}
		if (run > minimum)
			found.push_back(run);
		run = 0;
	}
	return found;
}

// Reads that stall 10 s while the file plays: no silence longer than 5 ms
// but the pause's, and the status query, the time, the pause and the
// resume are answered within 50 ms throughout.
// A load whose file stalls in its open holds nothing: the looper answers,
// the requests behind it wait, and a newer load gives it up with them at
// once (answered B_CANCELED), without waiting for the storage.
TEST_F(PlayerStall, StalledOpenIsGivenUpByANewerLoad)
{
	ASSERT_TRUE(quibo::testing::make_tone(fSource + "/slow.mp3", "", 30));
	StallFs fs(fSource);
	ASSERT_TRUE(fs.Mounted()) << fs.Error();
	entry_ref first = Tone("first.wav", 30), next = Tone("next.wav", 30);
	ASSERT_EQ(Load(first, true), B_OK);
	ASSERT_TRUE(fs.Block(60000000, "slow.mp3"));

	BMessage slowLoad(PlayerProtocol::kLoad);
	entry_ref slow = quibo::testing::ref_for(fs.Path("slow.mp3"));
	slowLoad.AddRef("ref", &slow);
	slowLoad.AddBool("play", true);
	auto opening = std::async(std::launch::async, [&] { return Request(slowLoad); });
	ASSERT_TRUE(fs.WaitForStalledReads(1, 5000000));
	auto pause = std::async(std::launch::async, [&] { return Request(PlayerProtocol::kPause); });
	EXPECT_LE(Timed(PlayerProtocol::kGetStatus), 50000);
	EXPECT_LE(Timed(PlayerProtocol::kGetTime), 50000);
	EXPECT_EQ(pause.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
	        << "the pause did not wait behind the load";

	bigtime_t start = system_time();
	BMessage load(PlayerProtocol::kLoad);
	load.AddRef("ref", &next);
	load.AddBool("play", true);
	BMessage answer = Request(load);
	EXPECT_LE(system_time() - start, 5000000);
	EXPECT_EQ(answer.what, uint32(B_OK));
	int32 status = 0;
	EXPECT_EQ(answer.FindInt32("status", &status), B_OK);
	EXPECT_EQ(uint32(status), PlayerProtocol::kPlaying);
	EXPECT_EQ(opening.get().what, uint32(B_CANCELED));
	EXPECT_EQ(pause.get().what, uint32(B_CANCELED));
	EXPECT_EQ(Status(), PlayerProtocol::kPlaying);
	entry_ref attached;
	EXPECT_EQ(Request(PlayerProtocol::kGetFileInfo).FindRef("ref", &attached), B_OK);
	EXPECT_EQ(attached, next);
	fs.Release();
}

TEST_F(PlayerStall, ShortStallIsNotHeardAndRequestsStayInstant)
{
	ASSERT_TRUE(quibo::testing::make_tone(fSource + "/long.mp3", "-c:a libmp3lame -b:a 320k", 120));
	StallFs fs(fSource);
	ASSERT_TRUE(fs.Mounted()) << fs.Error();
	quibo::testing::TimedRecorder recorder;
	ASSERT_TRUE(recorder.WaitUntilRecording());
	ASSERT_EQ(Load(quibo::testing::ref_for(fs.Path("long.mp3")), true), B_OK);
	snooze(1500000);

	ASSERT_TRUE(fs.Block(10000000));
	bigtime_t stallEnd = system_time() + 10000000;
	bigtime_t slowest = 0;
	for (bigtime_t until = system_time() + 8000000; system_time() < until; snooze(100000)) {
		slowest = std::max(slowest, Timed(PlayerProtocol::kGetStatus));
		slowest = std::max(slowest, Timed(PlayerProtocol::kGetTime));
	}
	BMessage reply;
	bigtime_t pause = Timed(PlayerProtocol::kPause, &reply);
	EXPECT_EQ(reply.what, uint32(B_OK));
	snooze(300000);
	bigtime_t resume = Timed(PlayerProtocol::kPlay, &reply);
	EXPECT_EQ(reply.what, uint32(B_OK));
	EXPECT_LE(slowest, 50000);
	EXPECT_LE(pause, 50000);
	EXPECT_LE(resume, 50000);
	snooze(std::max<bigtime_t>(stallEnd - system_time(), 0) + 1000000);
	EXPECT_GT(fs.StalledReads(), 0) << "the stall was never met: nothing was read meanwhile";
	EXPECT_EQ(Status(), PlayerProtocol::kPlaying);
	bigtime_t end = system_time();

	std::vector<float> left = recorder.Left();
	std::vector<int64> gaps = silences(left, size_t(recorder.SampleAt(end)), kRate * 5 / 1000);
	ASSERT_EQ(gaps.size(), 1u) << "silences besides the pause: the first of " << gaps.size()
	                           << " lasts " << (gaps.empty() ? 0 : gaps[0] * 1000 / kRate) << " ms";
	EXPECT_GT(gaps[0], kRate / 10) << "the one silence is not the pause";
}

// A stall longer than the read-ahead (shortened to 2 s): silence, and no
// end; once the storage answers, the file goes on from where it stopped
// (its time moved on by what was heard, not by the wall clock).
TEST_F(PlayerStall, LongStallIsSilenceThenTheFileGoesOn)
{
	quibo::set_read_ahead_time_for_testing(2000000);
	ASSERT_TRUE(quibo::testing::make_tone(fSource + "/long.mp3", "-c:a libmp3lame -b:a 320k", 40));
	StallFs fs(fSource);
	ASSERT_TRUE(fs.Mounted()) << fs.Error();
	quibo::testing::TimedRecorder recorder;
	ASSERT_TRUE(recorder.WaitUntilRecording());
	ASSERT_EQ(Load(quibo::testing::ref_for(fs.Path("long.mp3")), true), B_OK);
	snooze(1000000);

	constexpr bigtime_t kStall = 8000000;
	bigtime_t before = Time();
	bigtime_t start = system_time();
	ASSERT_TRUE(fs.Block(kStall));
	snooze(kStall + 2000000);
	bigtime_t after = Time();
	bigtime_t elapsed = system_time() - start;
	EXPECT_EQ(Status(), PlayerProtocol::kPlaying);
	fWatcher->Sync();
	EXPECT_TRUE(fWatcher->Messages(PlayerProtocol::kEndOfFileNotice).empty())
	        << "the stall was taken for the end of the file";
	bigtime_t end = system_time();

	std::vector<float> left = recorder.Left();
	std::vector<int64> gaps = silences(left, size_t(recorder.SampleAt(end)), kRate / 2);
	EXPECT_GT(fs.StalledReads(), 0) << "the stall was never met: nothing was read meanwhile";
	ASSERT_EQ(gaps.size(), 1u) << "no silence while the storage stalled; told " << before
	                           << " then " << after << " over " << elapsed << " reads "
	                           << fs.Reads();
	bigtime_t silence = gaps[0] * 1000000 / kRate;
	EXPECT_GT(silence, 3000000);
	EXPECT_LT(silence, kStall);
	// What was played is what was heard: the silence does not count.
	EXPECT_NEAR(double(after - before), double(elapsed - silence), 300000.0);
	// And it sounds again after it.
	size_t tail = std::min(left.size(), size_t(recorder.SampleAt(end)));
	std::vector<float> last(left.begin() + std::max<int64>(int64(tail) - kRate / 2, 0),
	                        left.begin() + tail);
	EXPECT_LT(quibo::testing::first_sound(last, 0.05f), last.size()) << "no sound after the stall";
}

// The reported time is that of the sample heard: a file that is silent for
// its first second, then a tone, sounds at the sink when the player says
// 1 s, within 30 ms; a seek while paused moves the reported time at once.
TEST_F(PlayerStall, ReportedTimeIsTheHeardSample)
{
	std::string path = fFolder.File("onset.wav");
	std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
	                      "'aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*440*t)\\,0):s=44100:d=3' "
	                      "-ac 2 -c:a pcm_s16le '" +
	                      path + "'";
	ASSERT_EQ(system(command.c_str()), 0);
	quibo::testing::TimedRecorder recorder;
	ASSERT_TRUE(recorder.WaitUntilRecording());
	ASSERT_EQ(Load(quibo::testing::ref_for(path), true), B_OK);
	std::vector<std::pair<bigtime_t, bigtime_t>> samples; // when asked, the time told
	for (bigtime_t until = system_time() + 2500000; system_time() < until; snooze(10000)) {
		bigtime_t asked = system_time();
		bigtime_t time = Time();
		bigtime_t answered = system_time();
		// An answer that took long says little about when it was true.
		if (answered - asked < 5000)
			samples.push_back({(asked + answered) / 2, time});
	}
	std::vector<float> left = recorder.Left();
	size_t onset = quibo::testing::first_sound(left, 0.05f);
	ASSERT_LT(onset, left.size()) << "the tone was not heard";
	bigtime_t heardAt = recorder.StartTime() + bigtime_t(onset) * 1000000 / kRate;
	int checked = 0;
	for (const auto& [when, told] : samples) {
		if (when < heardAt + 100000)
			continue;
		EXPECT_NEAR(double(told), double(1000000 + when - heardAt), 30000.0)
		        << "at " << (when - heardAt) / 1000 << " ms after the onset";
		checked++;
	}
	EXPECT_GT(checked, 50);

	ASSERT_EQ(Request(PlayerProtocol::kPause).what, uint32(B_OK));
	BMessage seek(PlayerProtocol::kSeek);
	seek.AddInt64("time", 2500000);
	ASSERT_EQ(Request(seek).what, uint32(B_OK));
	EXPECT_NEAR(double(Time()), 2500000.0, 1000.0);
}

} // namespace
