// Settings: what the user sets in the settings file,
// $XDG_CONFIG_HOME/QuiboKeyboardPlayer/settings.conf, one "key = value" a
// line. Lines that are blank or start with '#' say nothing. The keys, their
// defaults and ranges are the constants below (and the player's manual
// page, and data/settings.conf, the commented example):
//   replaygain = off | track | album | auto   (auto)
//   replaygain-preamp = DB                    (0, from -20 to 20)
//   untagged-gain = DB                        (0, from -20 to 20)
//   seek-step = SECONDS                       (10, from 1 to 600)
// A missing file means the defaults. A bad value is named on the error
// stream with its line number and its key keeps the default; an unknown
// key, and a line that is not "key = value", is named and passed by. A key
// set twice takes its last value.
//
// The application reads the file once, in its constructor on the
// application's thread, before any other thread of its own runs; after
// that the values never change, and any thread may read them.
#pragma once

#include "kernel/SupportDefs.h"

#include <cstdio>
#include <string>

class Settings
{
public:
	enum class ReplayGain : int32 { kOff, kTrack, kAlbum, kAuto };

	static constexpr ReplayGain kDefaultReplayGain = ReplayGain::kAuto;
	static constexpr double kDefaultPreamp = 0;       // dB
	static constexpr double kDefaultUntaggedGain = 0; // dB
	static constexpr double kMinGain = -20;           // dB, both gains
	static constexpr double kMaxGain = 20;
	static constexpr bigtime_t kDefaultSeekStep = 10000000; // microseconds
	static constexpr bigtime_t kMinSeekStep = 1000000;
	static constexpr bigtime_t kMaxSeekStep = 600000000;

	// The file's name in the player's settings folder.
	static constexpr const char* kFileName = "settings.conf";

	// The defaults.
	Settings() = default;

	// Reads the file at path; a file that is missing leaves the defaults
	// without a word, one that cannot be read says so on errors.
	void Read(const char* path, FILE* errors);
	// Reads the settings from text; name is the file named in the lines
	// written to errors.
	void Parse(const std::string& text, const char* name, FILE* errors);
	// $XDG_CONFIG_HOME/QuiboKeyboardPlayer/settings.conf ("" when there is
	// no settings folder: no home).
	static std::string DefaultPath();

	ReplayGain ReplayGainMode() const { return fReplayGain; }
	double ReplayGainPreamp() const { return fPreamp; }
	double UntaggedGain() const { return fUntaggedGain; }
	bigtime_t SeekStep() const { return fSeekStep; }

	// "off", "track", "album" or "auto".
	static const char* ReplayGainName(ReplayGain mode);

private:
	friend struct SettingsAccess;

	ReplayGain fReplayGain = kDefaultReplayGain;
	double fPreamp = kDefaultPreamp;
	double fUntaggedGain = kDefaultUntaggedGain;
	bigtime_t fSeekStep = kDefaultSeekStep;
};
