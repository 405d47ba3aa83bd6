// The decode-ahead's time-stretcher, through the real media add-on: a tone
// played faster or slower keeps its pitch and lasts 1/rate as long, in
// every sample format a track decodes to; what it hears at one time comes
// out at that time divided by the rate, so the player's clock holds; rate
// 1 is no filter at all.
#include "media/TimeStretch.h"

#include "SoundServer.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace
{

constexpr int kRate = 48000;
constexpr int32 kBuffer = 1024;

// A stereo 1 kHz sine at half scale, silent before startAt seconds, as
// floats.
std::vector<float> tone(double seconds, double startAt = 0)
{
	std::vector<float> frames(size_t(seconds * kRate) * 2);
	for (size_t i = size_t(startAt * kRate); i < frames.size() / 2; i++) {
		float value = 0.5f * float(std::sin(2 * M_PI * 1000 * double(i) / kRate));
		frames[2 * i] = frames[2 * i + 1] = value;
	}
	return frames;
}

template <typename Sample>
Sample to_sample(float value);
template <>
float to_sample(float value)
{
	return value;
}
template <>
int16 to_sample(float value)
{
	return int16(std::lround(value * 32767));
}
template <>
int32 to_sample(float value)
{
	return int32(std::lround(double(value) * 2147483647.0));
}
template <>
uint8 to_sample(float value)
{
	return uint8(std::lround(value * 127) + 128);
}

template <typename Sample>
float from_sample(Sample value);
template <>
float from_sample(float value)
{
	return value;
}
template <>
float from_sample(int16 value)
{
	return float(value) / 32768;
}
template <>
float from_sample(int32 value)
{
	return float(double(value) / 2147483648.0);
}
template <>
float from_sample(uint8 value)
{
	return float(int(value) - 128) / 128;
}

// Feeds the frames in buffers, as the decoder does, and gives back the
// left channel of all that came out, the end included.
template <typename Sample>
std::vector<float> stretch(quibo::TimeStretch& stretcher, const std::vector<float>& frames)
{
	std::vector<Sample> in(frames.size());
	for (size_t i = 0; i < frames.size(); i++)
		in[i] = to_sample<Sample>(frames[i]);
	std::vector<Sample> out(size_t(kBuffer) * 2);
	std::vector<float> left;
	auto drain = [&] {
		for (;;) {
			int32 got = stretcher.Pull(out.data(), kBuffer);
			if (got <= 0)
				return got;
			for (int32 i = 0; i < got; i++)
				left.push_back(from_sample(out[2 * size_t(i)]));
		}
	};
	for (size_t at = 0; at < in.size() / 2; at += kBuffer) {
		int32 count = int32(std::min<size_t>(kBuffer, in.size() / 2 - at));
		EXPECT_EQ(stretcher.Push(in.data() + 2 * at, count), B_OK);
		EXPECT_EQ(drain(), 0);
	}
	EXPECT_EQ(stretcher.End(), B_OK);
	EXPECT_EQ(drain(), B_LAST_BUFFER_ERROR);
	return left;
}

media_raw_audio_format format_of(uint32 sampleFormat)
{
	media_raw_audio_format format;
	format.frame_rate = kRate;
	format.channel_count = 2;
	format.format = sampleFormat;
	format.byte_order = B_MEDIA_HOST_ENDIAN;
	return format;
}

struct StretchCase {
	uint32 format;
	double rate;
};

class TimeStretchKeepsPitch : public testing::TestWithParam<StretchCase>
{
};

template <typename Sample>
void check_tone(const StretchCase& c)
{
	quibo::TimeStretch stretcher(format_of(c.format));
	ASSERT_EQ(stretcher.SetRate(c.rate), B_OK);
	ASSERT_TRUE(stretcher.IsStretching());
	const double seconds = 3;
	std::vector<float> left = stretch<Sample>(stretcher, tone(seconds));
	// The length: the input's over the rate, within 20 ms.
	EXPECT_NEAR(double(left.size()) / kRate, seconds / c.rate, 0.02);
	// The pitch: a 1 kHz sine fits what came out, away from the ends,
	// far better than any other pitch would.
	size_t first = kRate / 4, count = left.size() - kRate / 2;
	quibo::testing::SineFit kept = quibo::testing::fit_sine(left, first, count, 1000, kRate);
	quibo::testing::SineFit moved =
	        quibo::testing::fit_sine(left, first, count, 1000 * c.rate, kRate);
	EXPECT_GT(kept.sinad, 20) << "at " << c.rate;
	EXPECT_NEAR(kept.amplitude, 0.5, 0.05);
	EXPECT_LT(moved.sinad, 3);
}

TEST_P(TimeStretchKeepsPitch, ToneKeepsItsFrequencyAndLasts1OverTheRate)
{
	const StretchCase& c = GetParam();
	switch (c.format) {
	case B_AUDIO_FLOAT:
		check_tone<float>(c);
		break;
	case B_AUDIO_SHORT:
		check_tone<int16>(c);
		break;
	case B_AUDIO_INT:
		check_tone<int32>(c);
		break;
	case B_AUDIO_UCHAR:
		check_tone<uint8>(c);
		break;
	}
}

INSTANTIATE_TEST_SUITE_P(
        Rates, TimeStretchKeepsPitch,
        testing::Values(StretchCase{B_AUDIO_FLOAT, 1.5}, StretchCase{B_AUDIO_FLOAT, 0.5},
                        StretchCase{B_AUDIO_FLOAT, 2.0}, StretchCase{B_AUDIO_SHORT, 1.5},
                        StretchCase{B_AUDIO_INT, 0.7}, StretchCase{B_AUDIO_UCHAR, 1.2}));

// The player takes the time of what is heard as the frames given times the
// rate, and the stretcher's lead: a tone that starts at a time is heard at
// that time within 8 ms.
TEST(TimeStretch, WhatComesOutKeepsItsPlaceInTime)
{
	for (double rate : {0.5, 0.8, 1.5, 2.0}) {
		quibo::TimeStretch stretcher(format_of(B_AUDIO_FLOAT));
		ASSERT_EQ(stretcher.SetRate(rate), B_OK);
		for (double at : {0.7, 1.0, 1.31, 1.555}) {
			stretcher.Reset();
			std::vector<float> left = stretch<float>(stretcher, tone(2, at));
			size_t start = quibo::testing::first_sound(left, 0.4f);
			double heard = double(start) / kRate * rate + double(quibo::kTimeStretchLead) / 1e6;
			EXPECT_NEAR(heard, at, 0.008) << "a tone from " << at << " at " << rate;
		}
	}
}

TEST(TimeStretch, RateOneIsNoFilterAndRatesOutsideAreRefused)
{
	quibo::TimeStretch stretcher(format_of(B_AUDIO_FLOAT));
	EXPECT_FALSE(stretcher.IsStretching());
	EXPECT_EQ(stretcher.Push(nullptr, 0), B_NO_INIT);
	ASSERT_EQ(stretcher.SetRate(1.5), B_OK);
	EXPECT_TRUE(stretcher.IsStretching());
	for (double bad : {0.0, 0.49, 2.01, -1.0, double(NAN), double(INFINITY)}) {
		EXPECT_EQ(stretcher.SetRate(bad), B_BAD_VALUE) << bad;
		EXPECT_EQ(stretcher.Rate(), 1.5);
	}
	ASSERT_EQ(stretcher.SetRate(1.0), B_OK);
	EXPECT_FALSE(stretcher.IsStretching());
	// A format the filter does not take is refused, and it plays at 1.
	media_raw_audio_format odd = format_of(0x3);
	quibo::TimeStretch refused(odd);
	EXPECT_NE(refused.SetRate(1.5), B_OK);
	EXPECT_FALSE(refused.IsStretching());
	EXPECT_EQ(refused.Rate(), 1.0);
}

// A reset drops what was held: after a seek nothing of the old place
// comes out.
TEST(TimeStretch, ResetDropsWhatItHeld)
{
	quibo::TimeStretch stretcher(format_of(B_AUDIO_FLOAT));
	ASSERT_EQ(stretcher.SetRate(1.5), B_OK);
	std::vector<float> loud = tone(0.5);
	ASSERT_EQ(stretcher.Push(loud.data(), int32(loud.size() / 2)), B_OK);
	stretcher.Reset();
	std::vector<float> silence(size_t(kRate) * 2, 0.0f);
	std::vector<float> left = stretch<float>(stretcher, silence);
	float peak = 0;
	for (float sample : left)
		peak = std::max(peak, std::fabs(sample));
	EXPECT_EQ(peak, 0.0f);
}

TEST(TimeStretch, SpeedStepsGoByTenthsWithinTheRange)
{
	const struct {
		double from;
		bool faster;
		double to;
	} kSteps[] = {
	        {1.0, true, 1.1},  {1.0, false, 0.9}, {1.9, true, 2.0},  {2.0, true, 2.0},
	        {0.5, false, 0.5}, {0.6, false, 0.5}, {1.25, true, 1.3}, {1.25, false, 1.2},
	        {0.7, true, 0.8},  {1.3, false, 1.2},
	};
	for (const auto& step : kSteps)
		EXPECT_DOUBLE_EQ(quibo::step_rate(step.from, step.faster), step.to)
		        << step.from << (step.faster ? " up" : " down");
}

} // namespace
