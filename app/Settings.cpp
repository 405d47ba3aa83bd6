/*
 * Turns the text of a settings file into checked values. Read loads the file within a size limit
 * and hands the text to Parse, which resets the object, splits the lines and looks each key up in
 * kKeys. The row found there carries a setter that checks the value before storing it, and the
 * default text that goes through the same setter when the value is refused. Read returns before
 * that reset when it cannot use the file, so it counts on an object that still holds its defaults.
 */
#include "Settings.h"

#include "storage/FindDirectory.h"
#include "storage/Path.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// Far above any settings file a person writes; a larger one is not read.
constexpr size_t kMostRead = 65536;

// Newlines are not in the set because Parse has already split on them; '\r' is, so a file with
// CRLF line ends reads the same. Text of blanks alone gives "".
std::string Trimmed(const std::string& text)
{
	const char* const kSpace = " \t\r\f\v";
	const size_t first = text.find_first_not_of(kSpace);
	if (first == std::string::npos)
		return "";
	return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// A decimal number written whole ("-6", "2.5", "+3"), not "inf" or "nan",
// read the same in every locale.
bool ReadNumber(const std::string& text, double* value)
{
	// Keeps out forms that strtod would take: leading blanks, "inf", "nan" and hexadecimal such as
	// "0x10".
	if (text.empty() || text.find_first_not_of("+-.0123456789eE") != std::string::npos)
		return false;
	// Made once and kept for the life of the process. It fixes '.' as the decimal point; under a
	// locale with a decimal comma, plain strtod would stop at the '.' of "2.5".
	static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
	char* end = nullptr;
	errno = 0;
	const double number =
	        cLocale != nullptr ? strtod_l(text.c_str(), &end, cLocale) : strtod(text.c_str(), &end);
	// The character test lets through text that is no single number: "2.5-3" stops at the '-', so
	// *end is not the terminator. "1e999" overflows and sets errno, which is why errno is cleared
	// before the call. On refusal *value is left alone.
	if (end == text.c_str() || *end != '\0' || errno != 0 || !std::isfinite(number))
		return false;
	*value = number;
	return true;
}

struct Key {
	const char* name;
	// The rule a value must follow, as the complaint states it.
	const char* wanted;
	// Goes through take like a user's value, so it must be text that take accepts, and it must
	// agree with the matching kDefault constant in Settings.h, which nothing here checks.
	const char* defaultText;
	// True when the value was taken.
	bool (*take)(Settings* settings, const std::string& value);
};

} // namespace

// The setters live here, where only the table of keys reaches them.
struct SettingsAccess {
	// Compares with the names from ReplayGainName, so reading and naming share one spelling. The
	// match is exact: "Auto" is refused. A new mode must be added to this list to be accepted.
	static bool ReplayGain(Settings* settings, const std::string& value)
	{
		for (Settings::ReplayGain mode :
		     {Settings::ReplayGain::kOff, Settings::ReplayGain::kTrack,
		      Settings::ReplayGain::kAlbum, Settings::ReplayGain::kAuto}) {
			if (value == Settings::ReplayGainName(mode)) {
				settings->fReplayGain = mode;
				return true;
			}
		}
		return false;
	}

	// Both ends of the range count as good: "-20" and "20" are taken, "20.5" is not. The field
	// changes only on success.
	static bool Gain(double* field, const std::string& value)
	{
		double gain;
		if (!ReadNumber(value, &gain) || gain < Settings::kMinGain || gain > Settings::kMaxGain)
			return false;
		*field = gain;
		return true;
	}

	static bool Preamp(Settings* settings, const std::string& value)
	{
		return Gain(&settings->fPreamp, value);
	}

	static bool UntaggedGain(Settings* settings, const std::string& value)
	{
		return Gain(&settings->fUntaggedGain, value);
	}

	static bool SeekStep(Settings* settings, const std::string& value)
	{
		double seconds;
		if (!ReadNumber(value, &seconds))
			return false;
		// Seconds become whole microseconds before the range test, so "2.5" gives 2500000 and
		// "0.9999999" rounds up to the minimum, 1000000. The test is made on the double, because
		// converting a huge value such as 1e300 to bigtime_t first would be undefined.
		const double step = std::round(seconds * 1e6);
		if (step < double(Settings::kMinSeekStep) || step > double(Settings::kMaxSeekStep))
			return false;
		settings->fSeekStep = bigtime_t(step);
		return true;
	}

	static void Reset(Settings* settings) { *settings = Settings(); }
};

namespace
{

// The ranges in the wanted texts are written by hand: a change to the limits in Settings.h must be
// repeated here, or the complaint misleads the user.
const Key kKeys[] = {
        {"replaygain", "off, track, album or auto", "auto", SettingsAccess::ReplayGain},
        {"replaygain-preamp", "a number of dB from -20 to 20", "0", SettingsAccess::Preamp},
        {"untagged-gain", "a number of dB from -20 to 20", "0", SettingsAccess::UntaggedGain},
        {"seek-step", "a number of seconds from 1 to 600", "10", SettingsAccess::SeekStep},
};

} // namespace

const char* Settings::ReplayGainName(ReplayGain mode)
{
	switch (mode) {
	case ReplayGain::kOff:
		return "off";
	case ReplayGain::kTrack:
		return "track";
	case ReplayGain::kAlbum:
		return "album";
	case ReplayGain::kAuto:
		break;
	}
	return "auto";
}

std::string Settings::DefaultPath()
{
	BPath path;
	// Passes false so that asking for the path creates no folder.
	if (find_directory(B_USER_SETTINGS_DIRECTORY, &path, false) != B_OK ||
	    path.Append("QuiboKeyboardPlayer") != B_OK || path.Append(kFileName) != B_OK)
		return "";
	return path.Path();
}

void Settings::Read(const char* path, FILE* errors)
{
	const int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		// No file, or no settings folder (the saved state of an older
		// version stands in its place): the defaults.
		if (errno != ENOENT && errno != ENOTDIR)
			fprintf(errors, "QuiboKeyboardPlayer: %s cannot be read (%s); the defaults are used\n",
			        path, strerror(errno));
		return;
	}
	std::string text;
	char buffer[4096];
	ssize_t got = 0;
	// Stops as soon as the text passes the limit, without reading the rest. A file of exactly
	// 65536 bytes is still taken: the next read returns 0 and ends the loop.
	while (text.size() <= kMostRead && (got = read(fd, buffer, sizeof buffer)) != 0) {
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			break;
		text.append(buffer, size_t(got));
	}
	// Kept before close, which may change errno.
	const int readError = got < 0 ? errno : 0;
	close(fd);
	if (readError != 0 || text.size() > kMostRead) {
		fprintf(errors, "QuiboKeyboardPlayer: %s is not read (%s); the defaults are used\n", path,
		        readError != 0 ? strerror(readError) : "larger than 64 KB");
		return;
	}
	Parse(text, path, errors);
}

void Settings::Parse(const std::string& text, const char* name, FILE* errors)
{
	SettingsAccess::Reset(this);
	size_t start = 0;
	// Blank and comment lines are counted too, so the number in a complaint is the one an editor
	// shows.
	for (int line = 1; start < text.size(); line++) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		const std::string content = Trimmed(text.substr(start, end - start));
		// Moved on before any continue, so a line passed by cannot be read again. After a last
		// line without a newline, start lands beyond the size and the loop ends.
		start = end + 1;
		if (content.empty() || content[0] == '#')
			continue;
		// The first '=' divides the line; later ones belong to the value, so "a = b = c" has the
		// value "b = c".
		const size_t equals = content.find('=');
		if (equals == std::string::npos) {
			fprintf(errors,
			        "QuiboKeyboardPlayer: %s, line %d: \"%s\" is not a \"key = value\" line; it "
			        "is passed by\n",
			        name, line, content.c_str());
			continue;
		}
		const std::string key = Trimmed(content.substr(0, equals));
		const std::string value = Trimmed(content.substr(equals + 1));
		const Key* known = nullptr;
		for (const Key& candidate : kKeys) {
			if (key == candidate.name)
				known = &candidate;
		}
		if (known == nullptr) {
			fprintf(errors,
			        "QuiboKeyboardPlayer: %s, line %d: unknown key \"%s\"; it is passed by\n", name,
			        line, key.c_str());
			continue;
		}
		if (!known->take(this, value)) {
			// The key's default, even over a good value on an earlier line.
			known->take(this, known->defaultText);
			fprintf(errors,
			        "QuiboKeyboardPlayer: %s, line %d: %s = \"%s\" is not %s; the default %s is "
			        "used\n",
			        name, line, known->name, value.c_str(), known->wanted, known->defaultText);
		}
	}
}
