/*
 * Gathers the player's status reports, the application's playlist state and the cover finder's
 * answers into one snapshot, fLast, and passes it to the bus object after a change. Playlist state
 * and covers arrive as messages, so fLast and the track fields are touched on the looper thread
 * alone and need no lock. Each new file gets a running number, which forms its track id and tells
 * a late cover from a current one. Run starts the looper, registers with the player and then
 * starts the bus; Quit stops the bus before the looper.
 */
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

// Codes for messages this looper sends to itself: the playlist state, and the question by which
// WaitForSettled learns how far the queue has got.
const uint32 kPlayListCode = FourCC("mpls");
const uint32 kSettleCode = FourCC("mpsy");

} // namespace

MprisService::MprisService(Setup setup) : BLooper("MPRIS"), fSetup(std::move(setup))
{
	MprisBus::Setup bus;
	bus.player = fSetup.player;
	bus.application = fSetup.application;
	fBus = std::make_unique<MprisBus>(std::move(bus));
	fCovers = std::make_unique<quibo::CoverFinder>(fSetup.player, BMessenger(this));
}

// The bus goes first. Left to the order of the members it would be the other way round, since
// fCovers is declared after fBus and would be destroyed before it.
MprisService::~MprisService()
{
	fBus.reset();
	fCovers.reset();
}

thread_id MprisService::Run()
{
	// The looper has to run before it is registered, so that the reports the player sends from
	// then on are handled.
	thread_id thread = BLooper::Run();
	if (thread < 0)
		return thread;

	BMessage watch(PlayerProtocol::kRegister);
	watch.AddMessenger(PlayerProtocol::kMessengerField, BMessenger(this));
	BMessage reply;
	status_t status = fSetup.player.SendMessage(&watch, &reply, kRegisterTimeout, kRegisterTimeout);
	// A failed registration is only reported. The bus starts all the same and shows the default
	// snapshot, with whatever SetPlayList adds to it.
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

// The timeout applies to each wait separately, so the whole call can last several times as long as
// the value given.
status_t MprisService::WaitForSettled(bigtime_t timeout)
{
	// The answer comes once the looper has handed on everything before it;
	// then the picture of the track it names, and the looper once more,
	// which announces that picture.
	BMessage query(kSettleCode);
	BMessage reply;
	status_t status = BMessenger(this).SendMessage(&query, &reply, timeout, timeout);
	int64 track = 0;
	// Track 0 means that no file was reported yet, so there is no cover to wait for.
	if (status == B_OK && reply.FindInt64("track", &track) == B_OK && track > 0)
		status = fCovers->WaitAnswered(track, timeout);
	if (status == B_OK) {
		BMessage again(kSettleCode);
		status = BMessenger(this).SendMessage(&again, &reply, timeout, timeout);
	}
	if (status != B_OK)
		return status;
	return fBus->WaitSettled(timeout);
}

int32 MprisService::CoverFolderReads() const
{
	return fCovers->FolderReads();
}

void MprisService::SetPlayList(const PlayListState& state)
{
	// Posting a message makes this callable from any thread: the state is copied into it, and
	// fLast is changed later by HandlePlayList.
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
	case kSettleCode: {
		BMessage reply(static_cast<uint32>(B_OK));
		reply.AddInt64("track", fTrackNumber);
		message->SendReply(&reply);
		break;
	}
	case quibo::CoverFinder::kCoverFound:
		HandleCover(message);
		break;
	default:
		BLooper::MessageReceived(message);
	}
}

void MprisService::HandlePlayList(BMessage* message)
{
	// These defaults stand when a field is missing, and describe an empty playlist on which
	// nothing can be played.
	bool empty = true, next = false, previous = false, shuffle = false;
	int32 repeat = 0;
	message->FindBool("empty", &empty);
	message->FindBool("next", &next);
	message->FindBool("previous", &previous);
	message->FindInt32("repeat", &repeat);
	message->FindBool("shuffle", &shuffle);
	// canPause needs no test of its own, because it is only ever set together with canPlay or
	// copied along with it.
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
	// Starting from a fresh snapshot keeps the title, artists or cover of the former file from
	// lingering. What the playlist allows is not in the report and has to be carried over from
	// fLast.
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
	if (quibo::track_from_report(report, &snapshot)) {
		// The number goes up when the file differs from the last one, not on each report. Playing
		// A, then B, then A again gives tracks 1, 2 and 3, while a pause within A keeps its number
		// and its cover. The test for 0 catches the very first file, when fTrackRef does not hold
		// one yet.
		if (fTrackNumber == 0 || snapshot.ref != fTrackRef) {
			fTrackRef = snapshot.ref;
			fTrackNumber++;
			// The old picture is dropped before the search starts, so the first announcement of
			// the new track shows none and is marked as pending.
			fArtUrl.clear();
			fArtPending = true;
			bool embedded = false;
			int64 loadTag = 0;
			report->FindBool(PlayerProtocol::kPictureField, &embedded);
			report->FindInt64(PlayerProtocol::kLoadTagField, &loadTag);
			// Found on the finder's thread, and announced when it comes.
			fCovers->Find(fTrackNumber, quibo::path_for_ref(snapshot.ref), embedded, loadTag);
		}
		snapshot.artUrl = fArtUrl;
		snapshot.artPending = fArtPending;
		snapshot.trackId = "/org/quibo/KeyboardPlayer/Track/" + std::to_string(fTrackNumber);
	}
	fLast = snapshot;
	Publish();
}

void MprisService::HandleCover(BMessage* message)
{
	int64 track = 0;
	std::string url;
	// The number, not the file, decides: with track 3 current, an answer for track 2 is dropped
	// even if both were the same file.
	if (message->FindInt64("track", &track) != B_OK || track != fTrackNumber ||
	    message->FindString("url", &url) != B_OK)
		return; // of a track that was replaced since
	fArtUrl = url;
	fArtPending = false;
	// When the last report had no file, the picture is only kept in fArtUrl, and HandleStatus puts
	// it into the snapshot if the same file is reported again.
	if (fLast.hasTrack && fLast.ref == fTrackRef) {
		fLast.artUrl = url;
		fLast.artPending = false;
		Publish();
	}
}
