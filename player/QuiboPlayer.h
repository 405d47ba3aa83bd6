// QuiboPlayer: the playback engine, a looper of its own ("Player") that holds
// at most one audio file and the sound output that plays it, answers the
// requests of PlayerProtocol.h, and reports every change of status or file to
// its watchers.
//
// Created and owned by the application, started with Run(), ended by Quit()
// under its lock. Everything runs on the looper's thread except FillBuffer,
// which the sound output calls on its stream thread; fAudioLock guards the
// open track and the time values between the two. The looper never holds
// fAudioLock while it starts or stops the sound output.
#pragma once

#include "PlayerProtocol.h"
#include "app/Locker.h"
#include "app/Looper.h"
#include "app/Messenger.h"
#include "kernel/ThreadAnnotations.h"
#include "media/MediaDefs.h"
#include "storage/EntryRef.h"

#include <vector>

class BMediaFile;
class BMediaTrack;
class BSoundPlayer;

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

	// The sound output's buffer function; cookie is the player.
	static void FillBuffer(void* cookie, void* buffer, size_t size,
	                       const media_raw_audio_format& format);
	void FillBuffer(void* buffer, size_t size, const media_raw_audio_format& format);

private:
	status_t SetUpPlaybackFormat(media_format* format) REQUIRES(fAudioLock);
	void HandleEndOfTrack();
	void ReplyWithChange(BMessage* request, status_t result, uint32 change);

	int32 fNotifyDepth = 0;
	std::vector<BMessenger> fWatchers;
	bool fPaused = false;
	FileData* fFileData = nullptr; // written under fAudioLock, read by the looper without it
	BSoundPlayer* fSoundPlayer = nullptr;
	BLocker fAudioLock;
	uint8 fSilence = 0;
	size_t fBufferSize = 0;
	int32 fFrameSize = 0;
	bigtime_t fCurrentTime GUARDED_BY(fAudioLock) = 0;
	bigtime_t fLastTime GUARDED_BY(fAudioLock) = 0;
	float fFrameRate = 0;
	// Each sound output gets a new generation; the fill records the one whose
	// data ended. A kEndOfTrack is acted on only while that is the output now
	// attached and no seek has moved the track since, so a late one of an
	// ejected or replaced file never stops the next one. Under fAudioLock.
	int32 fOutputGeneration GUARDED_BY(fAudioLock) = 0;
	int32 fEndedGeneration GUARDED_BY(fAudioLock) = 0;
	// Frames given to the output since it was last started, and how many
	// of them were the file's own when its data ended: the output joins
	// the next file there.
	int64 fFramesGiven GUARDED_BY(fAudioLock) = 0;
	int64 fRealFrames GUARDED_BY(fAudioLock) = 0;
	int64 fEndedFrame GUARDED_BY(fAudioLock) = 0;
};

// Whether the file opens as media with a raw or decodable audio track.
bool IsAudioFile(const entry_ref& ref);
