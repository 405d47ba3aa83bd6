#include "QuiboApp.h"

#include "DeferredPost.h"
#include "FatalError.h"
#include "MessageWindow.h"
#include "MprisService.h"
#include "PlayStatusView.h"
#include "PlayStatusWindow.h"
#include "PlayerProtocol.h"
#include "QuiboCommands.h"
#include "QuiboPlayList.h"
#include "QuiboPlayer.h"
#include "Relay.h"
#include "SleepWatch.h"
#include "VolumeWindow.h"
#include "app/Message.h"
#include "kernel/OS.h"
#include "media/MediaDefs.h"

#include <cstdio>
#include <pthread.h>
#include <thread>

const char* const kQuiboSignature = QuiboCommands::kPlayerSignature;

// The same data stands in the .desktop file (data/QuiboKeyboardPlayer.desktop.in).
const app_registration kQuiboRegistration = {
        kQuiboSignature,
        B_EXCLUSIVE_LAUNCH | B_BACKGROUND_APP,
        {"text/x-cl-amp-playlist", "text/x-soundplay-playlist", "text/x-playlist", "audio/x-mpeg",
         "audio", "application/x-vnd.Be-query"},
        2,
        0,
        1,
        "final",
        0,
        "Audio Player/Volume Controller",
        "QuiboKeyboard 2.01, Slave Player",
};

namespace
{

const bigtime_t kIdleLimit = 60000000;
// The player's looper answers a status query in microseconds when it is
// free; one that is held up this long counts as busy.
const bigtime_t kStatusQueryTimeout = 100000;
// Registering as a watcher of a player made a moment ago, which holds no
// file yet: anything near this long is a fault.
const bigtime_t kRegisterTimeout = 5000000;
// A change of the playlist or the current file is on disk this long after.
const bigtime_t kSaveDelay = 3000000;

// The registration must be known before the base class claims the
// signature, since it decides whether the launch is exclusive.
const char* RegisteredSignature()
{
	static const bool registered = (register_application(&kQuiboRegistration), true);
	(void)registered;
	return kQuiboSignature;
}

} // namespace

QuiboApp::QuiboApp() : BApplication(RegisteredSignature())
{
	// Before any thread that may read them.
	if (const std::string path = Settings::DefaultPath(); !path.empty())
		fSettings.Read(path.c_str(), stderr);
	// The sound server's stream and the decoders are made ready while the
	// windows and the desktop interface are set up; the first load finds
	// them, or waits for the same once.
	std::thread([] {
		pthread_setname_np(pthread_self(), "media start");
		launch_media_server(0);
	}).detach();
	fMessageWindow = new MessageWindow();
	fVolumeWindow = new VolumeWindow();

	fPlayer = new QuiboPlayer("Player");
	fPlayer->Run();
	fPlayerMessenger = BMessenger(fPlayer);

	// The application watches the player, and reaches it, through its two
	// relays (Relay.h).
	fReports = new Relay("player reports", BMessenger(this));
	fReports->Run();
	fAnswers = BMessenger(fReports);
	fRequests = new Relay("player requests", fPlayerMessenger);
	fRequests->Run();
	fToPlayer = BMessenger(fRequests);

	fPlayList = new QuiboPlayList();

	fStatusWindow = new PlayStatusWindow(fPlayer);

	// The desktop media-player interface, once the play status window
	// watches the player.
	MprisService::Setup mpris;
	mpris.player = fPlayerMessenger;
	mpris.application = BMessenger(this);
	fMpris = new MprisService(std::move(mpris));
	fMpris->Run();

	BMessage watch(PlayerProtocol::kRegister);
	if (watch.AddMessenger(PlayerProtocol::kMessengerField, fAnswers) != B_OK)
		FatalError("Unable to add messenger");
	BMessage reply;
	if (fPlayerMessenger.SendMessage(&watch, &reply, kRegisterTimeout, kRegisterTimeout) != B_OK)
		FatalError("Failed to send watch message to player");
	if (reply.what != 0)
		FatalError("Failed to watch player status");

	LoadState();
	TellLoudness();
	TellPlayList();
	// What was read (or nothing, on the first start) needs no save until
	// something changes.
	fSavedDigest = StateDigest();
	fSaveTimer = std::make_unique<DeferredPost>(BMessenger(this), kSaveStateCode, kSaveDelay);
	fLookTimer = std::make_unique<DeferredPost>(BMessenger(this), kSlowLookCode, kSlowLook);
	WatchSession();
	Action();
}

QuiboApp::~QuiboApp()
{
	// A quit takes nothing more at once: a launch now starts a new
	// instance once this one is gone. A navigation still waiting takes its
	// candidate, as a command after it would, and the commands behind it
	// are handled, so that the state saved is what they made it.
	StopListening();
	ReplaceNavigation();
	EndSessionWatch();
	if (fMpris->Lock())
		fMpris->Quit();
	fLookTimer.reset();
	fSaveTimer.reset();
	SaveState();
	if (fPlayerMessenger.LockTarget())
		fPlayer->Quit();
	// Not waited for: one may be waiting for room in this application's
	// queue, which no longer empties; the other finds the player gone.
	fAnswers.SendMessage(B_QUIT_REQUESTED);
	fToPlayer.SendMessage(B_QUIT_REQUESTED);
	delete fPlayList;
}

void QuiboApp::Action()
{
	fLastAction = system_time();
}

void QuiboApp::StopPlaying()
{
	fFollowedLoad = 0;
	PostToPlayer(PlayerState::Request::kEject);
}

uint32 QuiboApp::AskPlayerStatus() const
{
	// No answer in time, or none at all, leaves the reply's code 0.
	BMessage reply;
	BMessage query(PlayerProtocol::kGetStatus);
	fPlayerMessenger.SendMessage(&query, &reply, kStatusQueryTimeout, kStatusQueryTimeout);
	return reply.what;
}

bool QuiboApp::IsPlaying() const
{
	return fPlayerState.Status() == PlayerProtocol::kPlaying;
}

bool QuiboApp::IsPaused() const
{
	return fPlayerState.Status() == PlayerProtocol::kPaused;
}

bool QuiboApp::IsStopped() const
{
	return fPlayerState.Status() == PlayerProtocol::kEmpty;
}

void QuiboApp::Pulse()
{
	if (system_time() - fLastAction < kIdleLimit)
		return;
	// An end cannot be taken back: the copy's "nothing loaded" is
	// confirmed by the player itself, and a player that does not answer
	// in time is busy.
	if (IsStopped() && !Navigating() && AskPlayerStatus() == PlayerProtocol::kEmpty)
		PostMessage(B_QUIT_REQUESTED);
	else
		Action();
}

void QuiboApp::SendRequest(BMessage* request, PlayerState::Request effect)
{
	fPlayerState.Requested(effect);
	fOutbox.push_back({Outgoing::Kind::kRequest, *request});
	SendWaiting();
}

void QuiboApp::SendWaiting()
{
	// Posting to a relay never waits; only a display can hold the queue.
	while (!fOutbox.empty()) {
		Outgoing& next = fOutbox.front();
		switch (next.kind) {
		case Outgoing::Kind::kPlain:
			fToPlayer.SendMessage(&next.message);
			break;
		case Outgoing::Kind::kRequest:
		case Outgoing::Kind::kSeek:
			// The answer comes back through the reports' relay, in order
			// with the reports, with the status the request left.
			fToPlayer.SendMessage(&next.message, fAnswers);
			fAwaited.push_back(next.kind);
			break;
		case Outgoing::Kind::kShow:
			if (fPlayerState.Confirmed() < next.confirmedFirst)
				return;
			fStatusWindow->PostMessage(&next.message);
			break;
		}
		fOutbox.pop_front();
	}
}

void QuiboApp::PostToPlayer(PlayerState::Request request)
{
	using Request = PlayerState::Request;
	BMessage message(request == Request::kEject   ? PlayerProtocol::kEject
	                 : request == Request::kPause ? PlayerProtocol::kPause
	                                              : PlayerProtocol::kPlay);
	SendRequest(&message, request);
}
