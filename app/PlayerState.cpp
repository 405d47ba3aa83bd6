/*
 * Predicts the player's status by replaying the unconfirmed requests over the last known one at
 * each query. Reports and answers both replace the known status, but only answers shorten the
 * queue.
 */
#include "PlayerState.h"

#include "PlayerProtocol.h"
#include "app/Message.h"

using namespace PlayerProtocol;

namespace
{

bool IsStatus(uint32 status)
{
	return status == kPlaying || status == kPaused || status == kEmpty;
}

} // namespace

uint32 PlayerState::Apply(Request request, uint32 status)
{
	switch (request) {
	case Request::kLoadAndPlay:
		return kPlaying;
	case Request::kLoadPaused:
		return kPaused;
	case Request::kEject:
		return kEmpty;
	case Request::kPlay:
		return status == kPaused ? kPlaying : status;
	case Request::kPause:
		return status == kPlaying ? kPaused : status;
	}
	return status;
}

uint32 PlayerState::Status() const
{
	// From kPlaying with kPause and kEject queued, this gives kPaused, then kEmpty; a kPlay after
	// those changes nothing.
	uint32 status = fKnown;
	for (Request request : fUnconfirmed)
		status = Apply(request, status);
	return status;
}

void PlayerState::Requested(Request request)
{
	fUnconfirmed.push_back(request);
}

void PlayerState::Reported(const BMessage& report)
{
	int32 status = 0;
	if (report.FindInt32(kStatusField, &status) != B_OK || !IsStatus(uint32(status)))
		return;
	fKnown = uint32(status);
	entry_ref file;
	int64 tag = 0;
	// A missing file or tag clears the old one, so the two always describe the same report.
	if (report.FindRef(kRefField, &file) != B_OK)
		file = entry_ref();
	if (report.FindInt64(kLoadTagField, &tag) != B_OK)
		tag = 0;
	fFile = file;
	fLoadTag = tag;
}

void PlayerState::Answered(uint32 status)
{
	// Popping and counting together leave Made() unchanged. An answer without a valid status still
	// confirms its request.
	if (!fUnconfirmed.empty()) {
		fUnconfirmed.pop_front();
		fConfirmed++;
	}
	if (IsStatus(status))
		fKnown = status;
}
