// QuiboApp: the player program's application object.
//
// Owns the player looper, the playlist and the three on-screen windows for
// the program's whole life, plus the current file reference. Every command
// code, player notification, opened file and pulse arrives in the
// application's looper and is handled here, on the application's thread
// only; the player is reached through messages, the windows through their
// own locking calls. The application never waits on the player for
// longer than a short, stated limit: it decides from its own copy of the
// player's state (PlayerState.h), and its requests reach the player
// through a relay (Relay.h), in order, however long the player's looper
// is held up. The handlers live in several .cpp files of this folder
// (commands, adding files, saved state, file manager selection).
#pragma once

#include "MprisService.h"
#include "PlayOrder.h"
#include "PlayerState.h"
#include "QuiboPlayList.h"
#include "Settings.h"
#include "app/Application.h"
#include "app/Message.h"
#include "storage/EntryRef.h"

#include <deque>
#include <functional>
#include <memory>

class DeferredPost;
class MessageWindow;
class PlayStatusWindow;
class QuiboPlayer;
class Relay;
class SleepWatch;
class VolumeWindow;

extern const char* const kQuiboSignature;
extern const app_registration kQuiboRegistration;
// The application's own request to save its state, posted to itself.
constexpr uint32 kSaveStateCode = FourCC("svst");
// The application's own: while a file plays, save the place (Session.cpp).
constexpr uint32 kSavePlaceCode = FourCC("svpl");
// A look of navigation answered; one is slow (Navigation.cpp).
constexpr uint32 kLookAnswerCode = FourCC("lkan");
constexpr uint32 kSlowLookCode = FourCC("lksl");

class QuiboApp : public BApplication
{
public:
	QuiboApp();
	~QuiboApp() override;

	// Hooks
	void MessageReceived(BMessage* message) override;
	void Pulse() override;
	void RefsReceived(BMessage* message) override;
	void ArgvReceived(int32 argc, char** argv) override;

	// Operations the handlers share
	void Action();
	void StopPlaying();
	bool IsPlaying() const;
	bool IsPaused() const;
	bool IsStopped() const;
	void SetCurrent(const entry_ref& ref, bool play);
	// Adds the references of the field, then says how many entries they
	// made: several go in unexamined at once; one is examined first (what
	// it stands for) off this thread, and then waits behind it as a
	// navigation does.
	using Added = std::function<void(int count)>;
	void AddRefs(BMessage* message, const char* field, const Added& then = nullptr);
	void AddSelection(const Added& then);
	// Writes the settings file; a failure is told on standard error, and
	// true is returned only for a save made.
	bool SaveState();
	void LoadState();

	// Whether threads of the player or of navigation may still wait on the
	// storage (the process then ends without them).
	static bool ThreadsLeftBehind();

	// Inspection, for tests; application thread (or with the looper locked).
	const entry_ref& CurrentRef() const { return fCurrentRef; }
	int64 FollowedLoad() const { return fFollowedLoad; }
	QuiboPlayer* Player() const { return fPlayer; }
	QuiboPlayList* PlayList() const { return fPlayList; }
	const PlayOrder& Order() const { return fOrder; }
	double Rate() const { return fRate; }
	MessageWindow* Messages() const { return fMessageWindow; }
	PlayStatusWindow* StatusWindow() const { return fStatusWindow; }
	VolumeWindow* Volume() const { return fVolumeWindow; }
	MprisService* Mpris() const { return fMpris; }
	// The relays of the player's reports to the application and of the
	// application's requests to the player.
	Relay* Reports() const { return fReports; }
	Relay* Requests() const { return fRequests; }
	const PlayerState& PlayerCopy() const { return fPlayerState; }
	// The settings file as the start read it; any thread.
	const Settings& UserSettings() const { return fSettings; }
	// Requests and displays not yet sent, and requests not yet confirmed.
	size_t WaitingOnPlayer() const { return fOutbox.size() + fPlayerState.Unconfirmed(); }
	// Whether a navigation waits for a look, and the commands behind it.
	bool Navigating() const { return fNavigation != nullptr || !fWaiting.empty(); }

private:
	// Asks the player itself, within a short limit; 0 when no answer came.
	uint32 AskPlayerStatus() const;
	bool PlayListIsEmpty() const;
	// Posts a request to the player through its relay; its answer, with the
	// status it left, confirms it in the copy.
	void SendRequest(BMessage* request, PlayerState::Request effect);
	// Eject, pause or play.
	void PostToPlayer(PlayerState::Request request);
	void LoadAndPlay(const entry_ref& ref);
	void PostLoad(const entry_ref& ref);
	bool FromFollowedLoad(BMessage* report) const;
	void ShowStatus(bool stopped);
	void SendWaiting();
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
	// A new speed, from a step or the desktop: sent to the player, kept.
	void HandleRate(double rate);
	// The loudness the player applies, from the settings and the play
	// order ("auto" is the album's in list order, the track's in
	// shuffle); sent after the saved state is read and when shuffle turns.
	void TellLoudness();
	void HandleLaunch(BMessage* message);
	void HandleStatus(BMessage* message);
	void HandleEndOfFile(BMessage* message);
	void HandleAnswer(BMessage* message);
	void HandleSeekAnswer(BMessage* message);
	// Tells the desktop interface what the playlist allows now.
	void TellPlayList();
	// Opened files added at the end of the playlist, or after the current
	// file, without a change to what plays.
	void AddOpened(BMessage* message, bool next);

	// The modes (PlayModes.cpp).
	void HandleRepeat(BMessage* message);
	void HandleShuffleMode(BMessage* message);
	// Shows the modes with the current file, or says the change.
	void ShowModes(const char* change);
	void AddModes(BMessage* show) const;
	void TellModes(MprisService::PlayListState* state) const;
	// The file before or after from in the modes' order, through navigation
	// (its looks off this thread); then as for Navigate.
	void StepInOrder(bool forward, const entry_ref& from, const PlayOrder::Then& then, bool show);
	// The file that follows one that played to its end.
	void FollowingFile(const entry_ref& ended, const PlayOrder::Then& then);
	// A file chosen by another way than stepping (first, last, a new list).
	void ChoseOutsideOrder(const entry_ref& file);
	// The look of the play order: a navigation.
	PlayOrder::Look OrderLook(bool show);

	// The session around the player (Session.cpp): the place kept while a
	// file plays, sleep, and the sound output's device going away.
	void WatchSession();
	void EndSessionWatch();
	void KeepPlaceWhilePlaying();
	void SavePlace();
	void HandleSleep(BMessage* message);
	void HandleOutputGone();
	struct PendingNavigation;
	// Navigation, its looks off this thread (Navigation.cpp). Navigate
	// gives up the one waiting, if any, and calls then once it is done;
	// show: the window names a candidate whose look is slow.
	// Where::kAt looks at the place at (PlayOrder's draws).
	void Navigate(QuiboPlayList::Where where, const entry_ref* current,
	              std::function<void(bool found, const entry_ref& file)> then, bool show,
	              int32 at = -1);
	void StartLook();
	// What one reference stands for, looked at off this thread.
	void Examine(const entry_ref& ref, std::function<void(std::vector<entry_ref> yield)> then);
	void HandleLookAnswer(BMessage* message);
	void HandleSlowLook();
	// The navigation waiting is given up: its candidate stays, unexamined,
	// and counts as found.
	void AbandonNavigation();
	// A command that waits behind a navigation is kept (true) to be
	// handled once it is done.
	bool WaitBehindNavigation(BMessage* message);
	// For a command that replaces the navigation: it is given up after
	// what waited behind it is handled.
	void ReplaceNavigation();
	void ReplayWaiting();
	// Calls the navigation's then as the command that started it.
	void Finish(PendingNavigation& done, bool found, const entry_ref& file);
	void Finish(PendingNavigation& done, std::vector<entry_ref> yield);
	// Silences the file that plays, or lets it be heard again.
	void Quiet(bool quiet);

	QuiboPlayer* fPlayer = nullptr;
	Settings fSettings;
	QuiboPlayList* fPlayList = nullptr;
	// The list before files were opened, while they are looked through.
	std::unique_ptr<QuiboPlayList> fKeptList;
	PlayOrder fOrder;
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
	Relay* fReports = nullptr;
	Relay* fRequests = nullptr;
	BMessenger fToPlayer; // the requests' relay
	BMessenger fAnswers;  // the reports' relay, where requests answer
	PlayerState fPlayerState;
	// The play status window also hears the player itself. The display of
	// the file that a command chose goes to it once the player has handled
	// every request made before that command, so that the player's reports
	// of those never come after it; the requests made after it wait behind
	// it, so that their reports never come before it. Requests and
	// displays go out of this queue in order, as soon as nothing
	// before them waits.
	struct Outgoing {
		// kRequest: one of PlayerState's, whose answer confirms it;
		// kSeek: one whose answer says where it went; both come back
		// through the reports' relay, in order. kPlain: answered to no one.
		enum class Kind : uint8 { kRequest, kPlain, kSeek, kShow };
		Kind kind;
		BMessage message;
		uint64 confirmedFirst = 0; // a display: the requests to confirm first
	};
	std::deque<Outgoing> fOutbox;
	// What each answer in flight through the reports' relay is for, oldest
	// first: a request's status, or a seek's place.
	std::deque<Outgoing::Kind> fAwaited;
	uint64 fRequestsBeforeCommand = 0;
	// Armed by every message that may change the playlist or the current
	// file; it asks for a save a few seconds later, which is made when the
	// digest of the two differs from the one last saved or loaded.
	std::unique_ptr<DeferredPost> fSaveTimer;
	// Armed while a file plays; its message saves the place (Session.cpp).
	std::unique_ptr<DeferredPost> fPlaceTimer;
	std::unique_ptr<SleepWatch> fSleepWatch;
	uint64 fSavedDigest = 0;
	// The position the saved state kept in fResumeRef, taken by the next
	// load of that file (which then starts there); 0 for none.
	entry_ref fResumeRef;
	bigtime_t fResumePosition = 0;
	// The speed the user chose (1 unless changed), for every file, and
	// kept in the saved state.
	double fRate = 1;

	// After a failed save, the wait before the next try; it doubles with
	// each failure up to a limit, and a save made resets it.
	bigtime_t fSaveRetryDelay = 0;
	// The player by address: the destructor must not touch a looper that
	// has gone (LockTarget is safe then, the pointer is not).
	BMessenger fPlayerMessenger;

	// The navigation waiting for a look, and the commands waiting behind it.
	struct PendingNavigation {
		struct Slot;
		QuiboPlayList::Navigation navigation;
		std::function<void(bool found, const entry_ref& file)> then;
		bool show = false;
		// An examining add's: what the reference stands for (the look
		// expands it), taken by examined; given up, the reference itself.
		std::function<void(std::vector<entry_ref> yield)> examined;
		entry_ref examinedRef;
		int64 look = 0; // the look in flight
		std::shared_ptr<Slot> slot;
		bigtime_t started = 0;
		bool shown = false;
		uint64 requestsBefore = 0; // of the command that started it
		bool quieted = false;      // the file that plays was silenced for it
	};
	// A look that has not answered in this time shows its entry.
	static constexpr bigtime_t kSlowLook = 20000;
	std::unique_ptr<PendingNavigation> fNavigation;
	std::deque<std::unique_ptr<BMessage>> fWaiting;
	bool fReplaying = false;
	int64 fLastLook = 0;
	std::unique_ptr<DeferredPost> fLookTimer;
};
