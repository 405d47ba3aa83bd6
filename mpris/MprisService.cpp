#include "MprisService.h"

#include "MprisBus.h"
#include "MprisCover.h"
#include "MprisTrack.h"
#include "PlayerProtocol.h"
#include "app/Message.h"

#include <cstdio>

using quibo::MprisBus;
using quibo::MprisSnapshot;

namespace
{

// Registration answers at once; a player that does not is not worth
// holding the program's start-up for.
const bigtime_t kRegisterTimeout = 5000000;

const uint32 kPlayListCode = FourCC("mpls");
const uint32 kSettleCode = FourCC("mpsy");

} // namespace

MprisService::MprisService(Setup setup) : BLooper("MPRIS"), fSetup(std::move(setup))
{
	MprisBus::Setup bus;
	bus.player = fSetup.player;
	bus.application = fSetup.application;
	fBus = std::make_unique<MprisBus>(std::move(bus));
}

MprisService::~MprisService()
{
	fBus.reset();
}

thread_id MprisService::Run()
{
	thread_id thread = BLooper::Run();
	if (thread < 0)
		return thread;

	BMessage watch(PlayerProtocol::kRegister);
	watch.AddMessenger(PlayerProtocol::kMessengerField, BMessenger(this));
	BMessage reply;
	status_t status = fSetup.player.SendMessage(&watch, &reply, kRegisterTimeout, kRegisterTimeout);
	if (status != B_OK || reply.what != 0)
		fprintf(stderr, "QuiboKeyboardPlayer: the desktop media keys interface cannot watch "
		                "the player\n");
	fBus->Start();
	return thread;
}

void MprisService::Quit()
{
	// The bus thread first: it may be posting to the application or asking
	// the player, and nothing may reach a looper that is going.
	fBus->Stop();
	BLooper::Quit();
}

status_t MprisService::WaitForBus(bigtime_t timeout)
{
	return fBus->WaitConnected(timeout);
}

status_t MprisService::WaitForSettled(bigtime_t timeout)
{
	// The answer comes once the looper has handed on everything before it.
	BMessage query(kSettleCode);
	BMessage reply;
	status_t status = BMessenger(this).SendMessage(&query, &reply, timeout, timeout);
	if (status != B_OK)
		return status;
	return fBus->WaitSettled(timeout);
}

void MprisService::SetPlayList(const PlayListState& state)
{
	BMessage message(kPlayListCode);
	message.AddBool("empty", state.empty);
	message.AddBool("next", state.hasNext);
	message.AddBool("previous", state.hasPrevious);
	message.AddInt32("repeat", state.repeat);
	message.AddBool("shuffle", state.shuffle);
	PostMessage(&message);
}

void MprisService::Seeked(int64 position)
{
	fBus->Seeked(position);
}

void MprisService::MessageReceived(BMessage* message)
{
	switch (message->what) {
	case PlayerProtocol::kStatusReport:
		HandleStatus(message);
		break;
	case kPlayListCode:
		HandlePlayList(message);
		break;
	case kSettleCode:
		message->SendReply(B_OK);
		break;
	default:
		BLooper::MessageReceived(message);
	}
}

void MprisService::HandlePlayList(BMessage* message)
{
	bool empty = true, next = false, previous = false, shuffle = false;
	int32 repeat = 0;
	message->FindBool("empty", &empty);
	message->FindBool("next", &next);
	message->FindBool("previous", &previous);
	message->FindInt32("repeat", &repeat);
	message->FindBool("shuffle", &shuffle);
	if (fLast.canPlay == !empty && fLast.canGoNext == next && fLast.canGoPrevious == previous &&
	    fLast.repeat == repeat && fLast.shuffle == shuffle)
		return; // told after every command: most change nothing
	fLast.canPlay = fLast.canPause = !empty;
	fLast.canGoNext = next;
	fLast.canGoPrevious = previous;
	fLast.repeat = repeat;
	fLast.shuffle = shuffle;
	Publish();
}

void MprisService::Publish()
{
	fBus->Publish(fLast);
}

void MprisService::HandleStatus(BMessage* report)
{
	MprisSnapshot snapshot;
	snapshot.canPlay = fLast.canPlay;
	snapshot.canPause = fLast.canPause;
	snapshot.canGoNext = fLast.canGoNext;
	snapshot.canGoPrevious = fLast.canGoPrevious;
	snapshot.repeat = fLast.repeat;
	snapshot.shuffle = fLast.shuffle;
	int32 status = 0;
	if (report->FindInt32(PlayerProtocol::kStatusField, &status) == B_OK)
		snapshot.status = uint32(status);
	if (report->FindDouble(PlayerProtocol::kRateField, &snapshot.rate) != B_OK)
		snapshot.rate = fLast.rate;
	entry_ref ref;
	if (report->FindRef(PlayerProtocol::kRefField, &ref) == B_OK) {
		if (fTrackNumber == 0 || ref != fTrackRef) {
			fTrackRef = ref;
			fTrackNumber++;
			// Once a track, here on the interface's own thread.
			fArtUrl = quibo::cover_art_url(quibo::path_for_ref(ref));
		}
		snapshot.artUrl = fArtUrl;
		snapshot.hasTrack = true;
		snapshot.ref = ref;
		snapshot.trackId = "/org/quibo/KeyboardPlayer/Track/" + std::to_string(fTrackNumber);
		report->FindInt64(PlayerProtocol::kLengthField, &snapshot.length);
		std::string shown = fSetup.title != nullptr ? fSetup.title(ref) : ref.name;
		std::string artist =
		        fSetup.artist != nullptr ? fSetup.artist(ref) : quibo::artist_attribute(ref);
		quibo::split_display_title(shown, artist, &snapshot.title, &snapshot.artists);
		snapshot.url = quibo::file_uri_for_path(quibo::path_for_ref(ref));
		snapshot.album = quibo::text_attribute(ref, "Audio:Album");
	}
	fLast = snapshot;
	Publish();
}
