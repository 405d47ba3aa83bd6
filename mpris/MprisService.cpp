#include "MprisService.h"

#include "MprisBus.h"
#include "MprisTrack.h"
#include "app/Message.h"
#include "media/MediaRoster.h"

#include <cstdio>

using quibo::MprisBus;
using quibo::MprisSnapshot;

namespace
{

// Registration answers at once; a player that does not is not worth
// holding the program's start-up for.
const bigtime_t kRegisterTimeout = 5000000;

} // namespace

MprisService::MprisService(Setup setup) : BLooper("MPRIS"), fSetup(std::move(setup))
{
	MprisBus::Setup bus;
	bus.player = fSetup.player;
	bus.application = fSetup.application;
	bus.watcher = BMessenger(this);
	bus.mimeTypes = fSetup.mimeTypes;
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

	BMessage watch(FourCC("rgcb"));
	watch.AddMessenger("messenger", BMessenger(this));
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

void MprisService::MessageReceived(BMessage* message)
{
	switch (message->what) {
	case FourCC("stan"):
		HandleStatus(message);
		break;
	case B_MEDIA_PARAMETER_CHANGED:
		fBus->VolumeChanged();
		break;
	default:
		BLooper::MessageReceived(message);
	}
}

void MprisService::HandleStatus(BMessage* report)
{
	MprisSnapshot snapshot;
	int32 status = 0;
	if (report->FindInt32("status", &status) == B_OK)
		snapshot.status = uint32(status);
	entry_ref ref;
	if (report->FindRef("ref", &ref) == B_OK) {
		if (fTrackNumber == 0 || ref != fTrackRef) {
			fTrackRef = ref;
			fTrackNumber++;
		}
		snapshot.hasTrack = true;
		snapshot.ref = ref;
		snapshot.trackId = "/org/quibo/KeyboardPlayer/Track/" + std::to_string(fTrackNumber);
		report->FindInt64("length", &snapshot.length);
		std::string shown = fSetup.title != nullptr ? fSetup.title(ref) : ref.name;
		std::string artist =
		        fSetup.artist != nullptr ? fSetup.artist(ref) : quibo::artist_attribute(ref);
		quibo::split_display_title(shown, artist, &snapshot.title, &snapshot.artists);
		snapshot.url = quibo::file_uri_for_path(quibo::path_for_ref(ref));
	}
	fBus->Publish(snapshot);
}
