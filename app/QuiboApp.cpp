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
#include "ReportRelay.h"
#include "VolumeWindow.h"
#include "app/Message.h"
#include "kernel/OS.h"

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
	fMessageWindow = new MessageWindow();
	fVolumeWindow = new VolumeWindow();

	fPlayer = new QuiboPlayer("Player");
	fPlayer->Run();
	fPlayerMessenger = BMessenger(fPlayer);

	fPlayList = new QuiboPlayList();

	fStatusWindow = new PlayStatusWindow(fPlayer);

	// The desktop media-player interface, once the play status window
	// watches the player.
	MprisService::Setup mpris;
	mpris.player = fPlayerMessenger;
	mpris.application = BMessenger(this);
	mpris.title = &PlayStatusView::GetTitle;
	fMpris = new MprisService(std::move(mpris));
	fMpris->Run();

	// The application watches the player through its relay (ReportRelay.h).
	fRelay = new ReportRelay(BMessenger(this));
	fRelay->Run();
	BMessage watch(PlayerProtocol::kRegister);
	if (watch.AddMessenger(PlayerProtocol::kMessengerField, BMessenger(fRelay)) != B_OK)
		FatalError("Unable to add messenger");
	BMessage reply;
	if (fPlayerMessenger.SendMessage(&watch, &reply) != B_OK)
		FatalError("Failed to send watch message to player");
	if (reply.what != 0)
		FatalError("Failed to watch player status");

	LoadState();
	TellPlayList();
	// What was read (or nothing, on the first start) needs no save until
	// something changes.
	fSavedDigest = StateDigest();
	fSaveTimer = std::make_unique<DeferredPost>(BMessenger(this), kSaveStateCode, kSaveDelay);
	Action();
}

QuiboApp::~QuiboApp()
{
	if (fMpris->Lock())
		fMpris->Quit();
	fSaveTimer.reset();
	SaveState();
	if (fPlayerMessenger.LockTarget())
		fPlayer->Quit();
	// Not waited for: it may be waiting for room in this application's
	// queue, which no longer empties.
	BMessenger(fRelay).SendMessage(B_QUIT_REQUESTED);
	delete fPlayList;
}

void QuiboApp::Action()
{
	fLastAction = system_time();
}

void QuiboApp::StopPlaying()
{
	fFollowedLoad = 0;
	PostToPlayer(PlayerProtocol::kEject);
}

uint32 QuiboApp::PlayerStatus() const
{
	// An unreachable player leaves the reply empty: code 0, none of the three.
	BMessage reply;
	BMessage query(PlayerProtocol::kGetStatus);
	fPlayerMessenger.SendMessage(&query, &reply);
	return reply.what;
}

bool QuiboApp::IsPlaying() const
{
	return PlayerStatus() == PlayerProtocol::kPlaying;
}

bool QuiboApp::IsPaused() const
{
	return PlayerStatus() == PlayerProtocol::kPaused;
}

bool QuiboApp::IsStopped() const
{
	return PlayerStatus() == PlayerProtocol::kEmpty;
}

void QuiboApp::Pulse()
{
	if (system_time() - fLastAction < kIdleLimit)
		return;
	if (PlayerStatus() == PlayerProtocol::kEmpty)
		PostMessage(B_QUIT_REQUESTED);
	else
		Action();
}

void QuiboApp::PostToPlayer(uint32 command)
{
	BMessage message(command);
	fPlayerMessenger.SendMessage(&message);
}
