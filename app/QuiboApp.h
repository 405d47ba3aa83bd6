// QuiboApp: the player program's application object.
//
// Owns the player looper, the playlist and the three on-screen windows for
// the program's whole life, plus the current file reference. Every command
// code, player notification, opened file and pulse arrives in the
// application's looper and is handled here, on the application's thread
// only; the player is reached through messages, the windows through their
// own locking calls. The handlers live in several .cpp files of this folder
// (commands, adding files, saved state, file manager selection).
#pragma once

#include "app/Application.h"
#include "storage/EntryRef.h"

#include <memory>

class DeferredPost;
class MessageWindow;
class MprisService;
class PlayStatusWindow;
class QuiboPlayer;
class QuiboPlayList;
class ReportRelay;
class VolumeWindow;

extern const char* const kQuiboSignature;
extern const app_registration kQuiboRegistration;
// The application's own request to save its state, posted to itself.
constexpr uint32 kSaveStateCode = FourCC("svst");

class QuiboApp : public BApplication
{
public:
	QuiboApp();
	~QuiboApp() override;

	// Hooks
	void MessageReceived(BMessage* message) override;
	void Pulse() override;
	void RefsReceived(BMessage* message) override;

	// Operations the handlers share
	void Action();
	void StopPlaying();
	bool IsPlaying() const;
	bool IsPaused() const;
	bool IsStopped() const;
	void SetCurrent(const entry_ref& ref, bool play);
	int AddRefs(BMessage* message, const char* field);
	int AddSelection();
	// Writes the settings file; a failure is told on standard error.
	void SaveState();
	void LoadState();

	// Inspection, for tests; application thread (or with the looper locked).
	const entry_ref& CurrentRef() const { return fCurrentRef; }
	int64 FollowedLoad() const { return fFollowedLoad; }
	QuiboPlayer* Player() const { return fPlayer; }
	QuiboPlayList* PlayList() const { return fPlayList; }
	MessageWindow* Messages() const { return fMessageWindow; }
	PlayStatusWindow* StatusWindow() const { return fStatusWindow; }
	ReportRelay* Relay() const { return fRelay; }

private:
	uint32 PlayerStatus() const;
	bool PlayListIsEmpty() const;
	void PostToPlayer(uint32 command);
	void LoadAndPlay(const entry_ref& ref);
	void PostLoad(const entry_ref& ref);
	bool FromFollowedLoad(BMessage* report) const;
	void ShowStatus(bool stopped);
	uint64 StateDigest() const;
	void SaveIfChanged();
	// The position to keep for the current file: where the player is in
	// it, or the one read at the start while it is not loaded yet; -1 for
	// none (another file, or none attached).
	bigtime_t PositionToKeep() const;

	void HandlePlay();
	void HandlePause();
	void HandleStop();
	void HandleEject();
	void HandleStep(bool forward);
	void HandleEnd(bool first);
	void HandlePlaySelection();
	void HandleAddSelection();
	void HandleShuffle();
	void HandleVolume(BMessage* message);
	void HandleSeek(bigtime_t step);
	void HandleLaunch(BMessage* message);
	void HandleStatus(BMessage* message);
	void HandleEndOfFile(BMessage* message);
	// Tells the desktop interface what the playlist allows now.
	void TellPlayList();

	QuiboPlayer* fPlayer = nullptr;
	QuiboPlayList* fPlayList = nullptr;
	PlayStatusWindow* fStatusWindow = nullptr;
	VolumeWindow* fVolumeWindow = nullptr;
	MessageWindow* fMessageWindow = nullptr;
	MprisService* fMpris = nullptr;
	entry_ref fCurrentRef;
	// Every load the application asks for carries a new tag. Reports name
	// the current file only while they come from the load whose tag is
	// fFollowedLoad: the latest one, as long as no eject or choice of
	// another current file has replaced it since (0: none is followed).
	int64 fLastLoadTag = 0;
	int64 fFollowedLoad = 0;
	bigtime_t fLastAction = 0;
	ReportRelay* fRelay = nullptr;
	// Armed by every message that may change the playlist or the current
	// file; it asks for a save a few seconds later, which is made when the
	// digest of the two differs from the one last saved or loaded.
	std::unique_ptr<DeferredPost> fSaveTimer;
	uint64 fSavedDigest = 0;
	// The position the saved state kept in fResumeRef, taken by the next
	// load of that file (which then starts there); 0 for none.
	entry_ref fResumeRef;
	bigtime_t fResumePosition = 0;
	// The player by address: the destructor must not touch a looper that
	// has gone (LockTarget is safe then, the pointer is not).
	BMessenger fPlayerMessenger;
};
