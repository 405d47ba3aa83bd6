// The speed, heard at the sound server's monitor: a 1 kHz tone played at
// 1.5 keeps its pitch and lasts two thirds as long, and the position the
// player reports agrees with what is heard within 30 ms at 0.5, 1.5 and 2,
// the stretcher's own delay included.
#include "PlayerTestSupport.h"
#include "PulsePlayerTest.h"
#include "SoundServer.h"
#include "kernel/OS.h"
#include "media/output/AudioOutput.h"
#include "media/output/StreamVolume.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

constexpr double kFrameRate = 48000;

class PlayerSpeed : public PulsePlayerTest
{
protected:
	// A 1 kHz sine at half scale as 48 kHz 16-bit WAV, sounding where
	// expression (of t) is not 0.
	entry_ref Sine(const std::string& name, double seconds, const std::string& when = "1")
	{
		std::string path = fFolder.File(name);
		std::string wave = "0.5*sin(2*PI*1000*t)*(" + when + ")";
		std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc='" + wave +
		                   "|" + wave + "':s=48000:d=" + std::to_string(seconds) +
		                   "\" -c:a pcm_s16le '" + path + "'";
		EXPECT_EQ(system(make.c_str()), 0);
		return quibo::testing::ref_for(path);
	}

	void SetRate(double rate)
	{
		BMessage request(PlayerProtocol::kSetRate);
		request.AddDouble(PlayerProtocol::kRateField, rate);
		BMessage reply = Request(request);
		ASSERT_EQ(reply.what, uint32(B_OK));
		double taken = 0;
		ASSERT_EQ(reply.FindDouble(PlayerProtocol::kRateField, &taken), B_OK);
		ASSERT_EQ(taken, rate);
	}

	void TearDown() override
	{
		if (fPlayer != nullptr && !IsSkipped())
			SetRate(1.0);
		PlayerTest::TearDown();
	}
};

size_t last_sound(const std::vector<float>& samples, float threshold)
{
	size_t end = samples.size();
	while (end > 0 && std::fabs(samples[end - 1]) < threshold)
		end--;
	return end;
}

// The first sample at 0.4 (of the tone's 0.5) after 100 ms of silence
// from index from on.
size_t onset_after_silence(const std::vector<float>& samples, size_t from)
{
	const size_t kQuiet = size_t(0.1 * kFrameRate);
	size_t quiet = 0;
	bool afterSilence = false;
	for (size_t i = from; i < samples.size(); i++) {
		float level = std::fabs(samples[i]);
		if (afterSilence && level >= 0.4f)
			return i;
		quiet = level < 0.01f ? quiet + 1 : 0;
		afterSilence = afterSilence || quiet >= kQuiet;
	}
	return samples.size();
}

TEST_F(PlayerSpeed, ToneAtOneAndAHalfKeepsItsPitchAndLastsTwoThirds)
{
	entry_ref tone = Sine("tone.wav", 3.0);
	SetRate(1.5);
	quibo::testing::TimedRecorder recorder;
	ASSERT_TRUE(recorder.WaitUntilRecording()) << "the monitor records nothing";
	fWatcher->Clear();
	ASSERT_EQ(Load(tone, true), B_OK);
	ASSERT_TRUE(fWatcher->WaitFor(PlayerProtocol::kEndOfFileNotice, 1));
	snooze(300000); // what the server still holds reaches the monitor
	std::vector<float> left = recorder.Left();
	size_t start = quibo::testing::first_sound(left, 0.2f);
	size_t end = last_sound(left, 0.2f);
	ASSERT_LT(start, end) << "nothing was heard";
	double heard = double(end - start) / kFrameRate;
	printf("[ figure ] 3 s at 1.5 is heard for %.3f s\n", heard);
	EXPECT_NEAR(heard, 2.0, 0.03);
	size_t first = start + size_t(0.1 * kFrameRate), count = end - first - size_t(0.1 * kFrameRate);
	quibo::testing::SineFit kept = quibo::testing::fit_sine(left, first, count, 1000, kFrameRate);
	quibo::testing::SineFit raised = quibo::testing::fit_sine(left, first, count, 1500, kFrameRate);
	printf("[ figure ] at 1.5 the 1 kHz fit leaves %.1f dB, the 1.5 kHz fit %.1f dB\n", kept.sinad,
	       raised.sinad);
	EXPECT_GT(kept.sinad, 20);
	EXPECT_NEAR(kept.amplitude, 0.5, 0.05);
	EXPECT_LT(raised.sinad, 3);
}

// Tones begin at 1 s and at 3 s of the file; the position asked while it
// plays, carried to the moment each is heard, is that time. The last case
// starts at 1 and goes to 2 before the first tone: the file goes on from
// the place heard.
TEST_F(PlayerSpeed, PositionAgreesWithWhatIsHeardAtEveryRate)
{
	entry_ref file = Sine("marks.wav", 4.5, "between(t,1,2)+between(t,3,4.5)");
	const double kMarks[] = {1.0, 3.0};
	const struct {
		double start, rate;
	} kRates[] = {{0.5, 0.5}, {1.5, 1.5}, {2.0, 2.0}, {1.0, 2.0}};
	for (const auto& [start, rate] : kRates) {
		SetRate(start);
		quibo::testing::TimedRecorder recorder;
		ASSERT_TRUE(recorder.WaitUntilRecording()) << "the monitor records nothing";
		fWatcher->Clear();
		ASSERT_EQ(Load(file, true), B_OK);
		// The position, asked every 20 ms, stamped halfway through the ask.
		struct Sample {
			bigtime_t at, position;
		};
		std::vector<Sample> asked;
		bool switched = start == rate;
		while (fWatcher->Messages(PlayerProtocol::kEndOfFileNotice).empty()) {
			if (!switched && !asked.empty() && asked.back().position > 400000) {
				SetRate(rate);
				switched = true;
				int64 after = -1;
				Request(PlayerProtocol::kGetTime).FindInt64(PlayerProtocol::kTimeField, &after);
				EXPECT_GE(after, asked.back().position - 10000) << "the switch went back";
				EXPECT_LT(after, asked.back().position + 100000) << "the switch went on";
			}
			bigtime_t before = system_time();
			BMessage reply = Request(PlayerProtocol::kGetTime);
			bigtime_t after = system_time();
			int64 position = 0;
			if (reply.FindInt64(PlayerProtocol::kTimeField, &position) == B_OK)
				asked.push_back({(before + after) / 2, position});
			ASSERT_LT(asked.size(), 2000u) << "the file did not end";
			snooze(20000);
		}
		snooze(300000);
		std::vector<float> left = recorder.Left();
		size_t from = 0;
		for (double mark : kMarks) {
			size_t onset = onset_after_silence(left, from);
			ASSERT_LT(onset, left.size()) << "the tone at " << mark << " was not heard";
			bigtime_t heardAt = recorder.StartTime() + bigtime_t(double(onset) * 1e6 / kFrameRate);
			// The ask nearest the moment, carried on at the rate.
			const Sample* nearest = &asked.front();
			for (const Sample& sample : asked) {
				if (std::llabs(sample.at - heardAt) < std::llabs(nearest->at - heardAt))
					nearest = &sample;
			}
			double position =
			        (double(nearest->position) + double(heardAt - nearest->at) * rate) / 1e6;
			printf("[ figure ] at %.1f (from %.1f) the tone at %.1f s is heard at position %.4f "
			       "s\n",
			       rate, start, mark, position);
			EXPECT_LT(std::llabs(nearest->at - heardAt), 100000) << "no ask near the moment";
			EXPECT_NEAR(position, mark, 0.03) << "at rate " << rate;
			from = onset;
		}
	}
}

// The rate holds across files until it is changed, and each report says it.
TEST_F(PlayerSpeed, RateHoldsForTheNextFileAndIsReported)
{
	entry_ref first = Sine("first.wav", 0.5), second = Sine("second.wav", 0.5);
	SetRate(2.0);
	ASSERT_EQ(Load(first, true), B_OK);
	ASSERT_TRUE(fWatcher->WaitFor(PlayerProtocol::kEndOfFileNotice, 1));
	ASSERT_EQ(Load(second, false), B_OK);
	std::vector<BMessage> reports = Reports();
	ASSERT_FALSE(reports.empty());
	double rate = 0;
	EXPECT_EQ(reports.back().FindDouble(PlayerProtocol::kRateField, &rate), B_OK);
	EXPECT_EQ(rate, 2.0);
	BMessage bad(PlayerProtocol::kSetRate);
	bad.AddDouble(PlayerProtocol::kRateField, 3.0);
	EXPECT_EQ(Request(bad).what, uint32(B_BAD_VALUE));
	bad.MakeEmpty();
	bad.AddDouble(PlayerProtocol::kRateField, 0.25);
	EXPECT_EQ(Request(bad).what, uint32(B_BAD_VALUE));
	EXPECT_EQ(Request(PlayerProtocol::kSetRate).what, uint32(B_NAME_NOT_FOUND));
	EXPECT_EQ(fPlayer->Rate(), 2.0);
}

} // namespace
