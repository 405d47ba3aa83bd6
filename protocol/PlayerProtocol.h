// The player's protocol: the requests that the player looper (QuiboPlayer)
// answers, and the reports it sends to the messengers that watch it. The
// application, the play status window and the desktop media-player
// interface speak it; the player looper is its only server, and answers on
// its own thread in the order the requests come.
//
// A request may be posted, or sent and waited for. Where a reply is named
// below, its code is a status_t unless it says otherwise; a reply that
// carries fields carries them only with B_OK. An unknown code gets no reply
// (the sender sees B_NO_REPLY). Constants only; no thread rules.
#pragma once

#include "kernel/SupportDefs.h"

namespace PlayerProtocol
{

// The player's status: the reply code of kGetStatus and the "status" field
// of kStatusReport. The same four characters as some commands, with another
// meaning: a status, not a request.
enum : uint32 {
	kPlaying = FourCC("play"), // a file plays
	// A file is attached and its output is stopped: also right after a
	// load without "play" and after the end of a file.
	kPaused = FourCC("paus"),
	kEmpty = FourCC("emty"), // no file is attached
};

// Requests.
enum : uint32 {
	// Attach a file, replacing the one attached. Fields: "ref" (ref) the
	// file; "play" (bool, optional) start it at once; "tag" (int64,
	// optional) names this load in the reports. The file opens off the
	// looper, which answers meanwhile; the play, pause and seek requests
	// that come before it is settled wait behind it. The attached file goes
	// on for 50 ms at most, then is silent until the new one is there. A
	// newer load or an eject gives the load up, with the requests waiting
	// behind it: each is answered B_CANCELED. Reply, once settled: the
	// load's result (B_MEDIA_BAD_FORMAT for a file without audio, which
	// changes nothing unless the old file was silenced for it, which is then
	// detached; B_IO_ERROR when the storage failed to read it) and "status".
	kLoad = FourCC("load"),
	// Start a paused file, pause a playing one, detach the file. Reply: the
	// result (B_ERROR when the status does not allow it), "status" (int32)
	// the status it left and "change" (int32): kStatusChanged when the
	// status or the file changed, else 0.
	kPlay = FourCC("play"),
	kPause = FourCC("paus"),
	kEject = FourCC("ejct"),
	// Move the play position. Fields: "time" (int64, microseconds), or
	// "by" (int64, microseconds, either way) from the position heard now,
	// never before 0; "sloppy" (bool, optional, true by default; false is
	// B_UNSUPPORTED). Reply: "time" (int64) the position reached and
	// "length" (int64) the file's; B_ERROR without a file. A step "by"
	// that passes the end of a file of known length moves nothing: the
	// reply has "ended" (bool) true instead, and so has a "time" at or past
	// that end.
	kSeek = FourCC("seek"),
	// Reply: its code is the status (kPlaying, kPaused or kEmpty).
	kGetStatus = FourCC("gstt"),
	// Reply: "time" (int64) the play position in microseconds; B_NO_INIT
	// without a file.
	kGetTime = FourCC("gtim"),
	// Reply: "length" (int64, microseconds) and "ref" (ref) of the attached
	// file; B_FILE_ERROR without one.
	kGetFileInfo = FourCC("gfif"),
	// Add or remove a watcher. Field: "messenger" (messenger). Reply: the
	// result (B_ERROR for removing one that is not watching). A new
	// watcher gets a kStatusReport at once.
	kRegister = FourCC("rgcb"),
	kUnregister = FourCC("dlcb"),
	// Reply: "messengers" (messenger, one item per watcher still valid).
	kListWatchers = FourCC("cgbs"),
	// The speed, with the pitch kept, of the attached file (heard at once,
	// going on from the place heard) and of every later one. Field: "rate"
	// (double, 0.5 to 2). Reply: "rate" (double) the rate taken;
	// B_BAD_VALUE outside the range. Watchers get a kStatusReport when it
	// changes.
	kSetRate = FourCC("srat"),
	// How loud files play from their ReplayGain or R128 tags, for the
	// attached file (at once) and every later one. Fields: "mode" (int32:
	// kLoudnessOff, kLoudnessTrack or kLoudnessAlbum), "preamp" (double, dB,
	// added to a tagged file's gain) and "untagged" (double, dB, a file
	// without gain tags). Reply: B_OK, or B_BAD_VALUE.
	kSetLoudness = FourCC("sgai"),
	// The picture embedded in the attached file, as its opening read it.
	// Reply: "data" (raw) its encoded bytes, "type" (string) its type
	// ("image/jpeg", ...), "ref" (ref) and "tag" (int64) of the file;
	// B_ENTRY_NOT_FOUND when the file holds none, B_NO_INIT without a file.
	// Answered from memory: the file is not read again.
	kGetPicture = FourCC("gpic"),
	// Silence the playing file, or let it be heard again, without a change
	// of status: the file the application is about to replace, while what
	// replaces it is still looked for. Field: "quiet" (bool). No reply.
	kQuiet = FourCC("quie"),
	// The player's own: posted by its buffer function when the file's data
	// ends. No fields, no reply.
	kEndOfTrack = FourCC("eotr"),
};

// Reports to every watcher, sent without a time limit and never waiting for
// a reply.
enum : uint32 {
	// The status, the file or the speed changed. Fields (also those of a
	// reply that carries "status", while a file is attached): "status"
	// (int32) the status; "ended" (bool) whether the end of the file caused
	// it; "rate" (double) the speed (kSetRate); with a file
	// attached also "ref" (ref), "length" (int64) and "tag" (int64), and
	// what the file says of its track, as its opening read it: "picture"
	// (bool) whether it embeds a picture (kGetPicture), and where it says
	// so "title", "artist", "album", "albumartist", "genre" (string, each
	// at most kMostTagBytes, up to a NUL, left out when empty or one or two
	// bytes that begin with a space), "track" and "disc" (int32, from 1).
	// The stored attributes "Audio:Title", "Audio:Artist" and "Audio:Album"
	// come before the embedded tags.
	kStatusReport = FourCC("stan"),
	// The file played to its end. Fields: "length" (int64); with a file
	// attached also "ref" (ref) and "tag" (int64).
	kEndOfFileNotice = FourCC("eofn"),
	// The player is going. No fields.
	kQuitNotice = FourCC("qitn"),
};

// The "mode" of kSetLoudness.
enum : int32 {
	kLoudnessOff = 0,
	kLoudnessTrack = 1,
	kLoudnessAlbum = 2,
};

// The "change" of a reply to kPlay, kPause and kEject.
inline constexpr int32 kStatusChanged = 4;

// Field names.
inline constexpr const char* kRefField = "ref";
inline constexpr const char* kPlayField = "play";
// The tag of a load: reports that name a file carry the tag of the load
// that attached it (0 for an untagged one), so that the sender can tell the
// reports of its latest load from those of loads it replaced.
inline constexpr const char* kLoadTagField = "tag";
inline constexpr const char* kTimeField = "time";
inline constexpr const char* kSloppyField = "sloppy";
inline constexpr const char* kSeekByField = "by";
inline constexpr const char* kChangeField = "change";
inline constexpr const char* kLengthField = "length";
inline constexpr const char* kMessengerField = "messenger";
inline constexpr const char* kMessengersField = "messengers";
inline constexpr const char* kStatusField = "status";
inline constexpr const char* kEndedField = "ended";
inline constexpr const char* kRateField = "rate";
inline constexpr const char* kLoudnessModeField = "mode";
inline constexpr const char* kPreampField = "preamp";
inline constexpr const char* kUntaggedGainField = "untagged";
inline constexpr const char* kTitleField = "title";
inline constexpr const char* kArtistField = "artist";
inline constexpr const char* kAlbumField = "album";
inline constexpr const char* kAlbumArtistField = "albumartist";
inline constexpr const char* kGenreField = "genre";
inline constexpr const char* kTrackNumberField = "track";
inline constexpr const char* kDiscNumberField = "disc";
inline constexpr const char* kPictureField = "picture";
inline constexpr const char* kDataField = "data";
inline constexpr const char* kTypeField = "type";

// The longest text of a tag that a report carries, in bytes.
inline constexpr size_t kMostTagBytes = 1023;
inline constexpr const char* kQuietField = "quiet";

} // namespace PlayerProtocol
