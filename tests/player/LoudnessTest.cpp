// The gain a file plays at, from its tags and the settings: ReplayGain and
// R128 tags read and converted, each mode with its fall-backs, the preamp
// and the untagged gain, and the peak's limit.
#include "Loudness.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>

namespace
{

using quibo::LoudnessMode;
using quibo::LoudnessSettings;
using quibo::LoudnessTags;

bool lookup(void* cookie, const char* key, std::string* value)
{
	auto* tags = static_cast<std::map<std::string, std::string>*>(cookie);
	auto found = tags->find(key);
	if (found == tags->end())
		return false;
	*value = found->second;
	return true;
}

LoudnessTags read(std::map<std::string, std::string> tags)
{
	return quibo::read_loudness_tags(lookup, &tags);
}

TEST(Loudness, TagsAreReadInEitherFormAndBadOnesPassedBy)
{
	LoudnessTags tags = read({{"REPLAYGAIN_TRACK_GAIN", "-6.20 dB"},
	                          {"REPLAYGAIN_ALBUM_GAIN", "+1.5dB"},
	                          {"REPLAYGAIN_TRACK_PEAK", "0.988553"},
	                          {"REPLAYGAIN_ALBUM_PEAK", "1.2"}});
	EXPECT_DOUBLE_EQ(*tags.trackGain, -6.2);
	EXPECT_DOUBLE_EQ(*tags.albumGain, 1.5);
	EXPECT_DOUBLE_EQ(*tags.trackPeak, 0.988553);
	EXPECT_DOUBLE_EQ(*tags.albumPeak, 1.2);

	// R128 is Q7.8 to -23 LUFS: -1536 is -6 dB there, -1 dB to -18 LUFS. It
	// comes before a ReplayGain tag of the same file.
	tags = read({{"R128_TRACK_GAIN", "-1536"},
	             {"R128_ALBUM_GAIN", "256"},
	             {"REPLAYGAIN_TRACK_GAIN", "-9 dB"}});
	EXPECT_DOUBLE_EQ(*tags.trackGain, -1.0);
	EXPECT_DOUBLE_EQ(*tags.albumGain, 6.0);
	EXPECT_FALSE(tags.trackPeak);

	for (const char* bad : {"", "loud", "-6 dBx", "nan", "inf", "-61 dB", "1e400"}) {
		tags = read({{"REPLAYGAIN_TRACK_GAIN", bad}, {"REPLAYGAIN_TRACK_PEAK", bad}});
		EXPECT_FALSE(tags.trackGain) << bad;
		EXPECT_FALSE(tags.trackPeak) << bad;
	}
	for (const char* bad : {"0", "-0.5", "100"})
		EXPECT_FALSE(quibo::parse_peak(bad)) << bad;
	for (const char* bad : {"", "-6.5", "40000", "12 dB"})
		EXPECT_FALSE(quibo::parse_r128_gain(bad)) << bad;
}

TEST(Loudness, EachModeTakesItsGainAndFallsBackToTheOther)
{
	LoudnessTags both, trackOnly, albumOnly, none;
	both.trackGain = -6;
	both.albumGain = -9;
	trackOnly.trackGain = -12;
	albumOnly.albumGain = -9;
	const struct {
		const LoudnessTags* tags;
		LoudnessMode mode;
		double preamp, untagged, decibels;
	} kCases[] = {
	        {&both, LoudnessMode::kTrack, 0, 0, -6},
	        {&both, LoudnessMode::kAlbum, 0, 0, -9},
	        {&both, LoudnessMode::kOff, 3, -4, 0},
	        {&trackOnly, LoudnessMode::kAlbum, 0, 0, -12},
	        {&albumOnly, LoudnessMode::kTrack, 0, 0, -9},
	        {&both, LoudnessMode::kTrack, 2.5, -4, -3.5},
	        {&none, LoudnessMode::kTrack, 2.5, -4, -4},
	        {&none, LoudnessMode::kAlbum, 0, 0, 0},
	        {&none, LoudnessMode::kOff, 0, -4, 0},
	};
	for (const auto& c : kCases) {
		LoudnessSettings settings{c.mode, c.preamp, c.untagged};
		EXPECT_DOUBLE_EQ(quibo::loudness_decibels(*c.tags, settings), c.decibels);
		EXPECT_NEAR(quibo::loudness_factor(*c.tags, settings), std::pow(10, c.decibels / 20), 1e-6);
	}
}

TEST(Loudness, ThePeakLimitsTheGainAndNoGainIsExactlyOne)
{
	LoudnessTags tags;
	tags.trackGain = 10;
	tags.trackPeak = 0.9;
	LoudnessSettings track{LoudnessMode::kTrack, 0, 0};
	EXPECT_FLOAT_EQ(quibo::loudness_factor(tags, track), float(1 / 0.9));
	EXPECT_LE(0.9 * quibo::loudness_factor(tags, track), 1.0 + 1e-6);
	// The album's peak where the track has none.
	tags.trackPeak.reset();
	tags.albumPeak = 0.5;
	EXPECT_FLOAT_EQ(quibo::loudness_factor(tags, track), 2.0f);
	// Without a peak the file may reach full scale: no gain above 0 dB.
	tags.albumPeak.reset();
	EXPECT_EQ(quibo::loudness_factor(tags, track), 1.0f);
	LoudnessTags none;
	EXPECT_EQ(quibo::loudness_factor(none, {LoudnessMode::kTrack, 0, 6}), 1.0f);
	// A cut is never limited.
	tags.trackGain = -12;
	tags.trackPeak = 1.4;
	EXPECT_NEAR(quibo::loudness_factor(tags, track), std::pow(10, -12.0 / 20), 1e-6);
	// Nothing to apply: exactly 1, so the samples pass bit for bit.
	tags.trackGain = 0;
	EXPECT_EQ(quibo::loudness_factor(tags, track), 1.0f);
	tags.trackGain = -6;
	EXPECT_EQ(quibo::loudness_factor(tags, {LoudnessMode::kOff, 4, 4}), 1.0f);
}

} // namespace
