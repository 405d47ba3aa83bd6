// QuiboPlayer: the playback engine, a looper of its own ("Player") that holds
// at most one audio file and the sound output that plays it, answers the
// requests of PlayerProtocol.h, and reports every change of status or file to
// its watchers.
//
// Created and owned by the application, started with Run(), ended by Quit()
// under its lock. Everything runs on the looper's thread except FillBuffer,
// which the sound output calls on its stream thread, and the opening of a
// file, which a "player open" thread of its own does (one per load, never
// waited for). The looper and the fill share no lock:
// the fill copies what the track decoded ahead and keeps its counts in
// atomics, and the looper changes the file, the format and the counts only
// while the output is stopped (BSoundPlayer::Stop returns once no fill
// runs). The looper answers every request from state it owns and never
// waits on the storage: a load opens its file on a thread of its own while
// the looper answers, and holds back the play, pause and seek requests
// after it until it is settled, so that requests keep their order; a newer
// load or an eject replaces it, and the open it abandons is torn down by
// its own thread. An old file is closed by the "player closer" thread, and
// the fill's end of the data reaches the looper through a preallocated
// real-time post.
#pragma once

#include "Loudness.h"
#include "PlayerProtocol.h"
#include "app/Looper.h"
#include "app/Messenger.h"
#include "media/MediaDefs.h"
#include "storage/EntryRef.h"

#include <atomic>
#include <memory>
#include <vector>

class BMediaFile;
class BMediaTrack;
class BSoundPlayer;

namespace quibo
{
class RealTimePost;
}

class QuiboPlayer : public BLooper
{
public:
	// Flags of Notify; they combine.
	enum : uint32 {
		kNotifyQuit = 1,
		kNotifyEnded = 2,
		kNotifyStatus = 4,
	};

	// One open audio file and its first raw or decodable audio track.
	class FileData
	{
	public:
		explicit FileData(const entry_ref& ref);
		~FileData();

		bool fValid = false;
		// B_OK when valid; else why not (quibo::test_audio_file's errors).
		status_t fStatus = B_NO_INIT;
		entry_ref fRef;
		int64 fLoadTag = 0; // of the kLoad request that attached it
		std::unique_ptr<BMediaFile> fMediaFile;
		BMediaTrack* fTrack = nullptr; // belongs to fMediaFile
		media_format fFormat;
		// Its ReplayGain or R128 tags, as the opening read them.
		quibo::LoudnessTags fLoudness;

		FileData(const FileData&) = delete;
		FileData& operator=(const FileData&) = delete;
	};

	// A snapshot of the status and the attached file, to tell whether an
	// operation changed them.
	class StatusMonitor
	{
	public:
		explicit StatusMonitor(QuiboPlayer* player) : fPlayer(player) {}
		void Mark();
		// kNotifyStatus when the status or the file differs from the mark.
		uint32 Changed() const;

	private:
		QuiboPlayer* fPlayer;
		entry_ref fRef;
		uint32 fStatus = 0;
	};

	// One status report per operation: the outermost scope marks on entry
	// and broadcasts on exit when something changed.
	class AutoNotify
	{
	public:
		explicit AutoNotify(QuiboPlayer* player);
		~AutoNotify();

		AutoNotify(const AutoNotify&) = delete;
		AutoNotify& operator=(const AutoNotify&) = delete;

	private:
		QuiboPlayer* fPlayer;
		StatusMonitor fMonitor;
	};

	explicit QuiboPlayer(const char* name);
	~QuiboPlayer() override;

	void MessageReceived(BMessage* message) override;

	uint32 GetStatus() const;
	void Notify(uint32 flags, BMessenger* target);
	status_t RegisterCallback(BMessenger& messenger);
	status_t RemoveCallback(const BMessenger& messenger);

	// Opens and attaches the file on the calling thread (tests; the
	// looper's kLoad opens on a thread of its own, then Attach()es).
	status_t Load(const entry_ref& ref, int64 tag = 0);
	status_t Play();
	status_t Pause();
	status_t Eject();
	status_t Seek(bigtime_t& time, bool sloppy);
	// The speed of this file and the next (0.5 to 2, the pitch kept),
	// going on from the place heard; B_BAD_VALUE outside the range.
	status_t SetRate(double rate);
	double Rate() const { return fRate; }
	// How loud this file and the next play (Loudness.h).
	void SetLoudness(const quibo::LoudnessSettings& settings);
	// The time of the frame being heard: while playing, the fill's time less
	// what the output and the server hold; else where the play would go on.
	bigtime_t HeardTime() const;

	// Whether a thread of a player may still wait on the storage (an open
	// in flight, a closer that did not end in time): the process then ends
	// without waiting for them.
	static bool ThreadsLeftBehind();

	// The sound output's buffer function; cookie is the player.
	static void FillBuffer(void* cookie, void* buffer, size_t size,
	                       const media_raw_audio_format& format);
	void FillBuffer(void* buffer, size_t size, const media_raw_audio_format& format);

private:
	class Closer;
	struct PendingLoad;

	// The looper's own: an open is done, the old file's moment is over.
	// Field kOpenField (int64): which open.
	static constexpr uint32 kFileOpened = FourCC("opnd");
	static constexpr uint32 kCutOff = FourCC("ctof");
	static constexpr const char* kOpenField = "open";
	// How long the old file goes on while the new one opens.
	static constexpr bigtime_t kCutOffDelay = 50000;

	// A file opened (and decoding its first half second) replaces the one
	// attached; false when its format is refused, which leaves none.
	status_t Attach(std::unique_ptr<FileData> data);
	// kLoad: starts the open on a thread of its own; the request is
	// answered once it is settled (HandleOpened).
	void StartLoad(BMessage* request);
	void HandleOpened(BMessage* message);
	// The old file goes quiet once a pending load has taken this long.
	void HandleCutOff(BMessage* message);
	// The attached file's output stops, or starts again, its status kept.
	void CutOff(bool quiet);
	void HandleQuiet(BMessage* message);
	// The pending load, if any, is given up: its request and the requests
	// held back behind it answered with B_CANCELED, its open left to its
	// thread.
	void AbandonLoad();
	// The requests held back behind a load, handled in order once it is
	// settled.
	void HandleHeldBack();
	// Replies with the result and the status it left (kStatusField), and
	// the change (kChangeField) when one is given.
	void ReplyWithStatus(BMessage* request, status_t result, int32 change = -1);
	// The request handlers of the dispatch table (Requests.cpp).
	void HandleLoad(BMessage* message);
	void HandleTransport(BMessage* message);
	void HandleSeek(BMessage* message);
	void HandleGetTime(BMessage* message);
	void HandleGetFileInfo(BMessage* message);
	void HandleWatcher(BMessage* message);
	void HandleListWatchers(BMessage* message);
	void HandleSetRate(BMessage* message);
	void HandleSetLoudness(BMessage* message);

	status_t SetUpPlaybackFormat(media_format* format);
	void HandleEndOfTrack();
	// The sound server shows the file's title (and artist) as the stream.
	void NameStream();
	// The fields of a status report that name the attached file and tell
	// what it says of its track, from what its opening read.
	void AddFileFields(BMessage* message) const;
	// kGetPicture: the attached file's embedded picture, from memory.
	void ReplyWithPicture(BMessage* request) const;
	// The attached file's gain, from its tags and fLoudness.
	void ApplyLoudness();
	// Hands the file to the closer: its threads stop, what they read and
	// decoded ahead is dropped, and it is destroyed off the looper.
	void Close(std::unique_ptr<FileData> data);

	int32 fNotifyDepth = 0;
	// The looper's; the fill reads fRate too, which changes only while
	// the output is stopped.
	double fRate = 1;
	quibo::LoudnessSettings fLoudness;
	std::vector<BMessenger> fWatchers;
	bool fPaused = false;
	// The file and the output: changed by the looper only while no fill
	// runs (the output is made after, and stopped before).
	std::unique_ptr<FileData> fFileData;
	std::unique_ptr<BSoundPlayer> fSoundPlayer;
	// The load whose file is being opened, and the requests that came
	// after it (play, pause, seek), held back until it is settled.
	std::unique_ptr<PendingLoad> fPending;
	std::vector<std::unique_ptr<BMessage>> fHeldBack;
	bool fHandlingHeldBack = false;
	int64 fLastOpen = 0;
	// The attached file's output was stopped for a load still opening.
	bool fCutOff = false;
	uint8 fSilence = 0;
	size_t fBufferSize = 0;
	int32 fFrameSize = 0;
	float fFrameRate = 0;
	// The looper's: the time reported while not playing, and the least
	// reported while playing (a seek's, a pause's).
	bigtime_t fHeldTime = 0;
	// The time of the next frame the fill gives (past the end, moved on by
	// the silence given), and the time of the end of the data.
	std::atomic<bigtime_t> fCurrentTime{0};
	std::atomic<bigtime_t> fLastTime{0};
	// Each sound output gets a new generation; the fill records the one whose
	// data ended. A kEndOfTrack is acted on only while that is the output now
	// attached and no seek has moved the track since, so a late one of an
	// ejected or replaced file never stops the next one.
	std::atomic<int32> fOutputGeneration{0};
	std::atomic<int32> fEndedGeneration{0};
	// Frames given to the output since it was last started, and how many
	// of them were the file's own when its data ended: the output joins
	// the next file there.
	std::atomic<int64> fFramesGiven{0};
	std::atomic<int64> fRealFrames{0};
	std::atomic<int64> fEndedFrame{0};
	std::unique_ptr<quibo::RealTimePost> fEndPost;
	std::unique_ptr<Closer> fCloser;
};
