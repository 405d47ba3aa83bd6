// The application's commands: the codes that the key filter, the desktop's
// media-player interface, quibo-send and a launch post to the player
// program's application looper (QuiboApp), which runs them one at a time on
// its own thread. A command is a bare message: only the launch and the
// modes' codes set by the desktop carry a field. The same codes go on from the application to the
// windows that show them (the volume commands), and the application posts kShowStatus to the play
// status window.
//
// Adding a command: its code here, and in kUserCommands when a user may
// send it (the key filter then passes it on and quibo-send takes its name);
// a row of the key map (keyfilter/QuiboFilter.cpp) when a key sends it; a
// row of the application's command table (app/Commands.cpp) with its
// handler; a row of the desktop interface's methods (mpris/MprisBus.cpp)
// when one sends it. Constants only; no thread rules.
#pragma once

#include "kernel/SupportDefs.h"

namespace QuiboCommands
{

// The player program's signature: the address of every command.
inline constexpr const char* kPlayerSignature = "application/x-vnd.Quorbin-QuiboKeyboard-Player";

enum : uint32 {
	// Play the current file, or pause it while it plays, or go on with a
	// paused one; with an empty playlist, what kPlaySelection does.
	kPlay = FourCC("play"),
	// Pause a playing file; never starts one, and never launches the program.
	kPause = FourCC("paus"),
	// Stop and unload the file; the playlist stays.
	kStop = FourCC("stop"),
	// Stop and empty the playlist.
	kEject = FourCC("ejct"),
	// Step to the previous or next file, or to the first or last one.
	kPrevious = FourCC("prev"),
	kNext = FourCC("next"),
	kFirst = FourCC("frst"),
	kLast = FourCC("last"),
	// Replace the playlist with the file manager's selection and play it,
	// or add the selection to the playlist.
	kPlaySelection = FourCC("psel"),
	kAddSelection = FourCC("asel"),
	// Shuffle the playlist.
	kShuffle = FourCC("rand"),
	// The system mixer's mute and volume; the application passes them on
	// to the volume window, which changes the mixer and shows it.
	kMute = FourCC("mute"),
	kVolumeDown = FourCC("vold"),
	kVolumeUp = FourCC("volu"),
	// Move the play position of the current file by the seek step (10 s,
	// kSeekStep, unless the settings file says) on or back; on past its end is the next file, back
	// before its start is its
	// start. Nothing while no file is attached.
	kSeekForward = FourCC("skfw"),
	kSeekBackward = FourCC("skbk"),
	// Play faster or slower by a step of 0.1, from 0.5 to 2 times the
	// file's speed, with the pitch kept. The speed holds for the next files
	// until it is changed, and is kept in the saved state.
	kFaster = FourCC("fast"),
	kSlower = FourCC("slow"),
	// The desktop interface's Rate: kRateField (double) is the speed, 0.5
	// to 2.
	kSetRate = FourCC("rate"),
	// The repeat mode, stepped off, list, one, off; with kRepeatField
	// (int32: kRepeatOff, kRepeatOne, kRepeatList) it is set to that. And
	// the shuffle mode, turned on or off; with kShuffleField (bool) set to
	// it. Both are shown in the play status window (kShowStatus).
	kRepeat = FourCC("rept"),
	kShuffleMode = FourCC("shuf"),

	// The launch message of a program started by a command: kLaunchField
	// (a message) is the command, which the application then posts to
	// itself.
	kLaunch = FourCC("lado"),

	// From the application to the play status window: show the current
	// file. Fields, named as in a PlayerProtocol::kStatusReport: "ref"
	// (ref) the current file; "status" (int32), only when stopped, is
	// PlayerProtocol::kEmpty and shows the stop symbol; after a seek also
	// "time" and "length" (int64, microseconds), the position reached and
	// the file's length, shown after the title; "opening" (bool) true for a
	// file not open yet: shown by its name, without a read of the file
	// (whose storage may hold it up), until a report of it comes;
	// kRepeatField and kShuffleField, the modes, shown after the rest.
	kShowStatus = FourCC("bogs"),
};

inline constexpr const char* kOpeningField = "opening";
inline constexpr const char* kRepeatField = "repeat";
inline constexpr const char* kShuffleField = "shuffle";
// The values of kRepeatField.
enum : int32 { kRepeatOff = 0, kRepeatOne = 1, kRepeatList = 2 };

inline constexpr const char* kLaunchField = "msg";
inline constexpr const char* kRateField = "rate";

// How far kSeekForward and kSeekBackward move by default, in microseconds
// (the settings file's seek-step changes it).
inline constexpr int64 kSeekStep = 10000000;

// The commands a user sends, by key or by name: the codes the key filter
// passes on and quibo-send accepts, in the order quibo-send lists them.
inline constexpr uint32 kUserCommands[] = {
        kPlay,          kStop,         kEject,   kPrevious,    kNext,       kFirst,    kLast,
        kPlaySelection, kAddSelection, kShuffle, kMute,        kVolumeDown, kVolumeUp, kPause,
        kSeekForward,   kSeekBackward, kRepeat,  kShuffleMode, kFaster,     kSlower,
};

} // namespace QuiboCommands
