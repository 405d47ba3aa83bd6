// Loudness: the gain a file plays at from its ReplayGain 2.0 tags
// (REPLAYGAIN_TRACK_GAIN, REPLAYGAIN_ALBUM_GAIN and their peaks) or its
// Opus R128 tags (R128_TRACK_GAIN, R128_ALBUM_GAIN), the mode, the preamp
// and the gain for untagged files. Plain functions and values; any thread.
//
// A missing album gain falls back to the track gain and the reverse, and
// so do the peaks. The peak limits the gain so that nothing clips: a file
// without a peak is taken to reach full scale, so a gain above 0 dB is
// limited to 0 dB there. Opus's header gain is applied by the decoder and
// is not a tag: nothing is added for it. With mode off, or a gain of 0 dB,
// the factor is exactly 1 and the samples pass untouched.
#pragma once

#include <optional>
#include <string>

namespace quibo
{

// The mode as the player applies it; "auto" is chosen by the application
// (album in list order, track in shuffle).
enum class LoudnessMode { kOff, kTrack, kAlbum };

struct LoudnessSettings {
	LoudnessMode mode = LoudnessMode::kAlbum;
	double preamp = 0;       // dB, added to a tagged file's gain
	double untaggedGain = 0; // dB, for a file without a gain tag
};

// What a file says, in ReplayGain's terms (dB to the -18 LUFS reference;
// R128's -23 LUFS is converted); empty when it says nothing usable.
struct LoudnessTags {
	std::optional<double> trackGain, albumGain;
	std::optional<double> trackPeak, albumPeak; // linear, full scale is 1
};

// A tag lookup: true with the value when the file has the key.
using TagLookup = bool (*)(void* cookie, const char* key, std::string* value);
LoudnessTags read_loudness_tags(TagLookup lookup, void* cookie);

// "-6.20 dB", "+3 dB", "-6.2": the gain, when it is a number within +-60.
std::optional<double> parse_gain(const std::string& text);
// "0.98" (> 0, < 100): the peak.
std::optional<double> parse_peak(const std::string& text);
// "-1536": R128's Q7.8 gain to -23 LUFS, as ReplayGain's dB to -18 LUFS.
std::optional<double> parse_r128_gain(const std::string& text);

// The gain in dB the settings ask for the file, before the peak's limit.
double loudness_decibels(const LoudnessTags& tags, const LoudnessSettings& settings);
// The linear factor the file's samples are multiplied by: the gain, limited
// by the peak; 1 exactly with mode off or 0 dB.
float loudness_factor(const LoudnessTags& tags, const LoudnessSettings& settings);

} // namespace quibo
