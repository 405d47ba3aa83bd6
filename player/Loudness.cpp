/*
 * Turns tag text into a linear volume factor. read_loudness_tags asks the caller's lookup for each
 * key and parses the text into optionals, which stay empty for missing or malformed values.
 * loudness_decibels then picks a gain by mode, and loudness_factor converts it and caps it by the
 * peak. No state is kept between calls.
 */
#include "Loudness.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quibo
{

namespace
{

// R128 gains are to -23 LUFS, ReplayGain 2.0's to -18 LUFS.
constexpr double kR128ToReplayGain = 5;
constexpr double kMostGain = 60;

// Sets rest past the number and its trailing blanks, only on success; the caller decides what may
// follow.
std::optional<double> parse_number(const std::string& text, const char** rest)
{
	const char* start = text.c_str();
	while (*start == ' ' || *start == '\t')
		start++;
	char* end = nullptr;
	// Cleared first, since strtod never resets errno and an old error would refuse a good number.
	errno = 0;
	double value = strtod(start, &end);
	if (end == start || errno != 0 || !std::isfinite(value))
		return std::nullopt;
	while (*end == ' ' || *end == '\t')
		end++;
	*rest = end;
	return value;
}

} // namespace

std::optional<double> parse_gain(const std::string& text)
{
	const char* rest = nullptr;
	std::optional<double> value = parse_number(text, &rest);
	if (!value)
		return std::nullopt;
	if (strncasecmp(rest, "db", 2) == 0)
		rest += 2;
	while (*rest == ' ' || *rest == '\t')
		rest++;
	// Text left after the unit refuses the whole tag, as in "-6.2 dB x".
	if (*rest != '\0' || std::fabs(*value) > kMostGain)
		return std::nullopt;
	return value;
}

std::optional<double> parse_peak(const std::string& text)
{
	const char* rest = nullptr;
	std::optional<double> value = parse_number(text, &rest);
	if (!value || *rest != '\0' || *value <= 0 || *value >= 100)
		return std::nullopt;
	return value;
}

std::optional<double> parse_r128_gain(const std::string& text)
{
	char* end = nullptr;
	errno = 0;
	long value = strtol(text.c_str(), &end, 10);
	if (end == text.c_str() || *end != '\0' || errno != 0 || value < -32768 || value > 32767)
		return std::nullopt;
	// 256 steps make one dB: -1536 gives -6, and 5 more gives -1 dB.
	return double(value) / 256 + kR128ToReplayGain;
}

LoudnessTags read_loudness_tags(TagLookup lookup, void* cookie)
{
	LoudnessTags tags;
	std::string value;
	// A slot already filled is kept, so the order of the calls sets precedence; an R128 value that
	// fails to parse still leaves its slot to ReplayGain.
	auto read = [&](const char* key, auto parse, std::optional<double>* into) {
		if (!*into && lookup(cookie, key, &value))
			*into = parse(value);
	};
	// An Opus file's own tags first; the ReplayGain ones where it has none.
	read("R128_TRACK_GAIN", parse_r128_gain, &tags.trackGain);
	read("R128_ALBUM_GAIN", parse_r128_gain, &tags.albumGain);
	read("REPLAYGAIN_TRACK_GAIN", parse_gain, &tags.trackGain);
	read("REPLAYGAIN_ALBUM_GAIN", parse_gain, &tags.albumGain);
	read("REPLAYGAIN_TRACK_PEAK", parse_peak, &tags.trackPeak);
	read("REPLAYGAIN_ALBUM_PEAK", parse_peak, &tags.albumPeak);
	return tags;
}

namespace
{

// The value the mode prefers, else the other.
std::optional<double> chosen(LoudnessMode mode, const std::optional<double>& track,
                             const std::optional<double>& album)
{
	if (mode == LoudnessMode::kAlbum)
		return album ? album : track;
	return track ? track : album;
}

} // namespace

double loudness_decibels(const LoudnessTags& tags, const LoudnessSettings& settings)
{
	if (settings.mode == LoudnessMode::kOff)
		return 0;
	std::optional<double> gain = chosen(settings.mode, tags.trackGain, tags.albumGain);
	return gain ? *gain + settings.preamp : settings.untaggedGain;
}

float loudness_factor(const LoudnessTags& tags, const LoudnessSettings& settings)
{
	double decibels = loudness_decibels(tags, settings);
	if (decibels == 0)
		return 1;
	// For example, +6 dB gives about 1.995; a peak of 0.8 caps that at 1.25, and no peak at 1.
	double factor = std::pow(10.0, decibels / 20);
	std::optional<double> peak = chosen(settings.mode, tags.trackPeak, tags.albumPeak);
	// The loudest sample, times the factor, stays within full scale.
	return float(std::min(factor, 1 / (peak ? *peak : 1.0)));
}

} // namespace quibo
