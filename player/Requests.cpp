// The request protocol (PlayerProtocol.h): every code the player's looper
// answers, from one table.
#include "QuiboPlayer.h"
#include "app/Message.h"

#include <algorithm>
#include <cmath>

using namespace PlayerProtocol;

namespace
{

// If a field could not be added, the half-built reply is dropped and the requester gets the bare
// error code, so it never sees a success code with a field missing.
void reply_message(BMessage* request, BMessage* reply, status_t addResult)
{
	if (addResult != B_OK)
		request->SendReply(uint32(addResult));
	else
		request->SendReply(reply, static_cast<BHandler*>(nullptr), B_INFINITE_TIMEOUT);
}

} // namespace

void QuiboPlayer::ReplyWithStatus(BMessage* request, status_t result, int32 change)
{
	if (request == nullptr)
		return;
	BMessage reply(static_cast<uint32>(result));
	status_t added = reply.AddInt32(kStatusField, int32(GetStatus()));
	if (added == B_OK && change >= 0)
		added = reply.AddInt32(kChangeField, change);
	if (added == B_OK && fFileData != nullptr)
		AddFileFields(&reply);
	reply_message(request, &reply, added);
}

void QuiboPlayer::MessageReceived(BMessage* message)
{
	// One row per code. A request that acts on the file attached waits
	// behind a load whose file is still opening (kHeldBack), so that the
	// requests keep their order; a newer load or an eject gives that load
	// up, with them; the queries answer at once from the looper's own
	// state.
	enum Order { kNow, kHeldBack };
	struct Request {
		uint32 code;
		void (*handler)(QuiboPlayer* player, BMessage* message);
		Order order;
	};
	static constexpr Request kRequests[] = {
	        {kLoad, [](QuiboPlayer* p, BMessage* m) { p->HandleLoad(m); }, kNow},
	        {kPlay, [](QuiboPlayer* p, BMessage* m) { p->HandleTransport(m); }, kHeldBack},
	        {kPause, [](QuiboPlayer* p, BMessage* m) { p->HandleTransport(m); }, kHeldBack},
	        {kEject, [](QuiboPlayer* p, BMessage* m) { p->HandleTransport(m); }, kNow},
	        {kSeek, [](QuiboPlayer* p, BMessage* m) { p->HandleSeek(m); }, kHeldBack},
	        {kGetStatus, [](QuiboPlayer* p, BMessage* m) { m->SendReply(p->GetStatus()); }, kNow},
	        {kGetTime, [](QuiboPlayer* p, BMessage* m) { p->HandleGetTime(m); }, kNow},
	        {kGetFileInfo, [](QuiboPlayer* p, BMessage* m) { p->HandleGetFileInfo(m); }, kNow},
	        {kRegister, [](QuiboPlayer* p, BMessage* m) { p->HandleWatcher(m); }, kNow},
	        {kUnregister, [](QuiboPlayer* p, BMessage* m) { p->HandleWatcher(m); }, kNow},
	        {kListWatchers, [](QuiboPlayer* p, BMessage* m) { p->HandleListWatchers(m); }, kNow},
	        {kGetPicture, [](QuiboPlayer* p, BMessage* m) { p->ReplyWithPicture(m); }, kNow},
	        // The file that opens meanwhile starts at the old speed: the new
	        // one comes once it is attached.
	        {kSetRate, [](QuiboPlayer* p, BMessage* m) { p->HandleSetRate(m); }, kHeldBack},
	        {kSetLoudness, [](QuiboPlayer* p, BMessage* m) { p->HandleSetLoudness(m); }, kNow},
	        // The end of the old file's data, while a new one opens, is
	        // looked at once that one is settled: by then it is a late one.
	        {kEndOfTrack, [](QuiboPlayer* p, BMessage*) { p->HandleEndOfTrack(); }, kHeldBack},
	        {kFileOpened, [](QuiboPlayer* p, BMessage* m) { p->HandleOpened(m); }, kNow},
	        {kCutOff, [](QuiboPlayer* p, BMessage* m) { p->HandleCutOff(m); }, kNow},
	        {kQuiet, [](QuiboPlayer* p, BMessage* m) { p->HandleQuiet(m); }, kNow},
	};

	for (const Request& request : kRequests) {
		if (request.code != message->what)
			continue;
		if (request.order == kHeldBack && (fPending != nullptr || !fHeldBack.empty()) &&
		    !fHandlingHeldBack) {
			fHeldBack.emplace_back(DetachCurrentMessage());
			return;
		}
		request.handler(this, message);
		return;
	}
	BLooper::MessageReceived(message);
}

void QuiboPlayer::HandleLoad(BMessage* message)
{
	StartLoad(message);
}

void QuiboPlayer::HandleTransport(BMessage* message)
{
	if (message->what == kEject) {
		// Given up with what waited behind it, in their order.
		AbandonLoad();
		HandleHeldBack();
	}
	StatusMonitor monitor(this);
	monitor.Mark();
	status_t result = message->what == kPlay ? Play() : message->what == kPause ? Pause() : Eject();
	ReplyWithStatus(message, result, (monitor.Changed() & kNotifyStatus) != 0 ? kStatusChanged : 0);
}

void QuiboPlayer::HandleSeek(BMessage* message)
{
	if (fFileData == nullptr) {
		message->SendReply(uint32(B_ERROR));
		return;
	}
	// A step "by" goes from what is heard now, so that steps sent one after
	// another add up; one past the end of a known length moves nothing and
	// says so, as does a time at or past it (a place kept for a file since
	// replaced by a shorter one).
	const bigtime_t length = fLastTime + 1;
	bigtime_t time = 0, by = 0;
	status_t result = B_OK;
	if (message->FindInt64(kSeekByField, &by) == B_OK)
		time = std::max<bigtime_t>(0, HeardTime() + by);
	else
		result = message->FindInt64(kTimeField, &time);
	if (result == B_OK && length > 1 && time >= length) {
		BMessage reply(static_cast<uint32>(B_OK));
		reply_message(message, &reply, reply.AddBool(kEndedField, true));
		return;
	}
	bool sloppy = true;
	if (message->FindBool(kSloppyField, &sloppy) != B_OK)
		sloppy = true;
	if (result == B_OK)
		result = Seek(time, sloppy);
	if (result != B_OK) {
		message->SendReply(uint32(result));
		return;
	}
	BMessage reply(static_cast<uint32>(B_OK));
	result = reply.AddInt64(kTimeField, time);
	if (result == B_OK)
		result = reply.AddInt64(kLengthField, length);
	reply_message(message, &reply, result);
}

void QuiboPlayer::HandleGetTime(BMessage* message)
{
	if (fFileData == nullptr) {
		message->SendReply(uint32(B_NO_INIT));
		return;
	}
	BMessage reply(static_cast<uint32>(B_OK));
	reply_message(message, &reply, reply.AddInt64(kTimeField, HeardTime()));
}

void QuiboPlayer::HandleGetFileInfo(BMessage* message)
{
	if (fFileData == nullptr) {
		message->SendReply(uint32(B_FILE_ERROR));
		return;
	}
	BMessage reply(static_cast<uint32>(B_OK));
	status_t result = reply.AddInt64(kLengthField, fLastTime + 1);
	if (result == B_OK)
		result = reply.AddRef(kRefField, &fFileData->fRef);
	reply_message(message, &reply, result);
}

void QuiboPlayer::HandleWatcher(BMessage* message)
{
	BMessenger messenger;
	status_t result = message->FindMessenger(kMessengerField, &messenger);
	if (result == B_OK)
		result = message->what == kRegister ? RegisterCallback(messenger)
		                                    : RemoveCallback(messenger);
	message->SendReply(uint32(result));
}

void QuiboPlayer::HandleListWatchers(BMessage* message)
{
	Notify(0, nullptr);
	BMessage reply(static_cast<uint32>(B_OK));
	status_t result = B_OK;
	for (const BMessenger& watcher : fWatchers) {
		if (result == B_OK)
			result = reply.AddMessenger(kMessengersField, watcher);
	}
	reply_message(message, &reply, result);
}

void QuiboPlayer::HandleSetRate(BMessage* message)
{
	double rate = 0;
	status_t result = message->FindDouble(kRateField, &rate);
	if (result == B_OK)
		result = SetRate(rate);
	if (result != B_OK) {
		message->SendReply(uint32(result));
		return;
	}
	BMessage reply(static_cast<uint32>(B_OK));
	reply_message(message, &reply, reply.AddDouble(kRateField, fRate));
}

void QuiboPlayer::HandleSetLoudness(BMessage* message)
{
	int32 mode = 0;
	quibo::LoudnessSettings settings;
	status_t result = message->FindInt32(kLoudnessModeField, &mode);
	if (result == B_OK && (mode < kLoudnessOff || mode > kLoudnessAlbum))
		result = B_BAD_VALUE;
	if (message->FindDouble(kPreampField, &settings.preamp) != B_OK)
		settings.preamp = 0;
	if (message->FindDouble(kUntaggedGainField, &settings.untaggedGain) != B_OK)
		settings.untaggedGain = 0;
	if (!std::isfinite(settings.preamp) || !std::isfinite(settings.untaggedGain))
		result = B_BAD_VALUE;
	if (result == B_OK) {
		settings.mode = mode == kLoudnessOff     ? quibo::LoudnessMode::kOff
		                : mode == kLoudnessTrack ? quibo::LoudnessMode::kTrack
		                                         : quibo::LoudnessMode::kAlbum;
		SetLoudness(settings);
	}
	message->SendReply(uint32(result));
}
