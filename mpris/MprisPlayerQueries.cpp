// The player queries of the bus thread: each a bounded wait on the player's
// looper, with an answer of the interface's own state when it gives none in
// time (a looper held up), never a made-up one.
#include "MprisBus.h"
#include "MprisWire.h"
#include "app/Message.h"

#include <algorithm>

namespace quibo
{

MprisSnapshot MprisBus::Snapshot()
{
	quibo::MutexLock lock(fLock);
	return fSnapshot;
}

uint32 MprisBus::PlayerStatus()
{
	BMessage query(PlayerProtocol::kGetStatus);
	BMessage reply;
	if (fSetup.player.SendMessage(&query, &reply, kMprisPlayerTimeout, kMprisPlayerTimeout) != B_OK)
		return Snapshot().status;
	return reply.what;
}

int64 MprisBus::PlayerPosition()
{
	BMessage query(PlayerProtocol::kGetTime);
	BMessage reply;
	int64 time = 0;
	if (fSetup.player.SendMessage(&query, &reply, kMprisPositionTimeout, kMprisPositionTimeout) !=
	            B_OK ||
	    reply.what != 0 || reply.FindInt64(PlayerProtocol::kTimeField, &time) != B_OK)
		return KnownPosition();
	KnowPosition(time);
	return time;
}

void MprisBus::KnowPosition(int64 position)
{
	fKnown.trackId = fShown.trackId;
	fKnown.position = position;
	fKnown.at = system_time();
}

int64 MprisBus::KnownPosition() const
{
	if (!fShown.hasTrack || fKnown.trackId != fShown.trackId)
		return 0; // nothing told of this file yet: it starts at its beginning
	int64 position = fKnown.position;
	// The sound goes on while the looper is held up.
	if (fShown.status == PlayerProtocol::kPlaying)
		position += std::max<bigtime_t>(0, system_time() - fKnown.at);
	return fShown.length > 0 ? std::min(position, fShown.length) : position;
}

void MprisBus::PostCommand(uint32 command)
{
	BMessage message(command);
	fSetup.application.SendMessage(&message, static_cast<BHandler*>(nullptr), kMprisPlayerTimeout);
}

void MprisBus::SeekTo(int64 position)
{
	BMessage request(PlayerProtocol::kSeek);
	request.AddInt64(PlayerProtocol::kTimeField, position);
	request.AddBool(PlayerProtocol::kSloppyField, true);
	BMessage reply;
	int64 reached = 0;
	if (fSetup.player.SendMessage(&request, &reply, kMprisPlayerTimeout, kMprisPlayerTimeout) !=
	            B_OK ||
	    reply.what != 0 || reply.FindInt64(PlayerProtocol::kTimeField, &reached) != B_OK)
		return;
	KnowPosition(reached);
	sd_bus_emit_signal(fBus.get(), kMprisObjectPath, kMprisPlayerInterface, "Seeked", "x",
	                   int64_t(reached));
}

} // namespace quibo
