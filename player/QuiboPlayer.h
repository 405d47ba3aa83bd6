// QuiboPlayer: the playback engine, a looper of its own ("Player") that holds
// at most one audio file and the sound output that plays it, answers the
// requests of PlayerProtocol.h, and reports every change of status or file to
// its watchers.
//
// Created and owned by the application, started with Run(), ended by Quit()
// under its lock. Everything runs on the looper's thread except FillBuffer,
// which the sound output calls on its stream thread. The two share no lock:
// the fill copies what the track decoded ahead and keeps its counts in
// atomics, and the looper changes the file, the format and the counts only
// while the output is stopped (BSoundPlayer::Stop returns once no fill
// runs). The looper answers every request from state it owns and never
// waits on the storage while a file plays: an old file is closed by the
// "player closer" thread, and the fill's end of the data reaches the looper
// through a preallocated real-time post.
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
		entry_ref fRef;
		int64 fLoadTag = 0; // of the kLoad request that attached it
		BMediaFile* fMediaFile = nullptr;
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

	// The sound output's buffer function; cookie is the player.
	static void FillBuffer(void* cookie, void* buffer, size_t size,
	                       const media_raw_audio_format& format);
	void FillBuffer(void* buffer, size_t size, const media_raw_audio_format& format);

private:
	class Closer;

	status_t SetUpPlaybackFormat(media_format* format);
	void HandleEndOfTrack();
	// The sound server shows the file's title (and artist) as the stream.
	void NameStream();
	// The attached file's gain, from its tags and fLoudness.
	void ApplyLoudness();
	void ReplyWithChange(BMessage* request, status_t result, uint32 change);
	// Hands the file to the closer: its threads stop, what they read and
	// decoded ahead is dropped, and it is destroyed off the looper.
	void Close(FileData* data);

	int32 fNotifyDepth = 0;
	// The looper's; the fill reads fRate too, which changes only while
	// the output is stopped.
	double fRate = 1;
	quibo::LoudnessSettings fLoudness;
	std::vector<BMessenger> fWatchers;
	bool fPaused = false;
	// The file and the output: changed by the looper only while no fill
	// runs (the output is made after, and stopped before).
	FileData* fFileData = nullptr;
	BSoundPlayer* fSoundPlayer = nullptr;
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

// Whether the file opens as media with a raw or decodable audio track.
bool IsAudioFile(const entry_ref& ref);
