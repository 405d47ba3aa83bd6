// What the application does for the session around it, on its own thread:
// the place kept while a file plays (saved every kPlaceSaveEvery of play, so
// that a power cut loses no more), the machine going to sleep (SleepWatch.h:
// paused, then saved with the place), and the sound output's device going
// away (paused, and said in the message window).
#include "DeferredPost.h"
#include "MessageWindow.h"
#include "PlayerProtocol.h"
#include "QuiboApp.h"
#include "SleepWatch.h"
#include "app/Message.h"
#include "media/MediaRoster.h"

namespace
{

// Below the 10 s that a power cut may lose, with room for a busy machine.
const bigtime_t kPlaceSaveEvery = 8000000;
// The sleep's pause waits this long at most for the player's looper (held
// up only by a file opening on storage that stalls); the save after it asks
// where the player is within its own limits.
const bigtime_t kSleepPauseTimeout = 500000;

} // namespace

void QuiboApp::WatchSession()
{
	// Armed only while a file plays: an idle or paused player is not woken.
	fPlaceTimer = std::make_unique<DeferredPost>(BMessenger(this), kSavePlaceCode, kPlaceSaveEvery);
	fSleepWatch = std::make_unique<SleepWatch>(BMessenger(this));
	// Kept by the sound output itself: no mixer or server is reached now.
	if (BMediaRoster* roster = BMediaRoster::Roster())
		roster->StartWatching(BMessenger(this), B_MEDIA_OUTPUT_GONE);
}

void QuiboApp::EndSessionWatch()
{
	if (BMediaRoster* roster = BMediaRoster::CurrentRoster())
		roster->StopWatching(BMessenger(this), B_MEDIA_OUTPUT_GONE);
	fSleepWatch.reset();
	fPlaceTimer.reset();
}

void QuiboApp::KeepPlaceWhilePlaying()
{
	if (fPlaceTimer && IsPlaying())
		fPlaceTimer->Arm();
}

void QuiboApp::SavePlace()
{
	if (!IsPlaying())
		return;
	SaveIfChanged();
	fPlaceTimer->Arm();
}

void QuiboApp::HandleSleep(BMessage* message)
{
	// The relay keeps the pause in order with the requests before it; the
	// player is also told at once, so that it is paused before the save
	// asks where it is (it answers a second pause with an error, and
	// nothing changes).
	if (IsPlaying())
		PostToPlayer(PlayerState::Request::kPause);
	BMessage pause(PlayerProtocol::kPause), reply;
	fPlayerMessenger.SendMessage(&pause, &reply, kSleepPauseTimeout, kSleepPauseTimeout);
	SaveState();
	message->SendReply(uint32(B_OK));
}

void QuiboApp::HandleOutputGone()
{
	if (!IsPlaying())
		return;
	PostToPlayer(PlayerState::Request::kPause);
	fMessageWindow->ShowText("output gone: paused");
}
