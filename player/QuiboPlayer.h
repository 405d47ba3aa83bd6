// QuiboPlayer: the playback engine, a looper of its own ("Player") that holds
// at most one audio file and the sound output that plays it, answers the
// request protocol, and reports every change of status or file to its
// watchers ('stan', 'eofn', 'qitn').
//
// Created and owned by the application, started with Run(), ended by Quit()
// under its lock. Everything runs on the looper's thread except FillBuffer,
// which the sound output calls on its stream thread; fAudioLock guards the
// open track and the time values between the two. The looper never holds
// fAudioLock while it starts or stops the sound output.
#pragma once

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
	// Status codes, also the reply to 'gstt'.
	enum : uint32 {
		kPlaying = FourCC("play"),
		kPaused = FourCC("paus"),
		kEmpty = FourCC("emty"),
	};
	// Requests, and the messages that watchers receive.
	enum : uint32 {
		kLoad = FourCC("load"),
		kPlay = FourCC("play"),
		kPause = FourCC("paus"),
		kEject = FourCC("ejct"),
		kSeek = FourCC("seek"),
		kGetStatus = FourCC("gstt"),
		kGetTime = FourCC("gtim"),
		kGetFileInfo = FourCC("gfif"),
		kRegister = FourCC("rgcb"),
		kUnregister = FourCC("dlcb"),
		kListWatchers = FourCC("cgbs"),
		kEndOfTrack = FourCC("eotr"),
		kStatusReport = FourCC("stan"),
		kEndOfFileNotice = FourCC("eofn"),
		kQuitNotice = FourCC("qitn"),
	};
	// The optional int64 field of 'load' that tags the request; status
	// reports and end-of-file notices that name a file carry the tag of the
	// load that attached it (0 for an untagged one), so that the sender can
	// tell the reports of its latest load from those of loads it replaced.
	static constexpr const char* kLoadTagField = "tag";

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
		int64 fLoadTag = 0; // of the 'load' request that attached it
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
	// data ended. An 'eotr' is acted on only while that is the output now
	// attached and no seek has moved the track since, so a late 'eotr' of an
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
