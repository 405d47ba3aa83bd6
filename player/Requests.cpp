// The request protocol (PlayerProtocol.h): every code the player's looper answers.
#include "QuiboPlayer.h"
#include "app/Message.h"

#include <algorithm>
#include <cmath>

using namespace PlayerProtocol;

namespace
{

void reply_message(BMessage* request, BMessage* reply, status_t addResult)
{
	if (addResult != B_OK)
		request->SendReply(uint32(addResult));
	else
		request->SendReply(reply, static_cast<BHandler*>(nullptr), B_INFINITE_TIMEOUT);
}

} // namespace

void QuiboPlayer::ReplyWithChange(BMessage* request, status_t result, uint32 change)
{
	BMessage reply(static_cast<uint32>(result));
	reply_message(request, &reply,
	              reply.AddInt32(kChangeField, (change & kNotifyStatus) != 0 ? kStatusChanged : 0));
}

void QuiboPlayer::MessageReceived(BMessage* message)
{
	switch (message->what) {
	case kLoad: {
		AutoNotify notify(this);
		entry_ref ref;
		status_t result = message->FindRef(kRefField, &ref);
		int64 tag = 0;
		if (message->FindInt64(kLoadTagField, &tag) != B_OK)
			tag = 0;
		if (result == B_OK)
			result = Load(ref, tag);
		message->SendReply(uint32(result));
		bool play = false;
		if (message->FindBool(kPlayField, &play) != B_OK)
			play = false;
		if (result == B_OK && play)
			Play();
		if (result == B_OK)
			NameStream();
		break;
	}
	case kPlay:
	case kPause:
	case kEject: {
		StatusMonitor monitor(this);
		monitor.Mark();
		status_t result = message->what == kPlay    ? Play()
		                  : message->what == kPause ? Pause()
		                                            : Eject();
		ReplyWithChange(message, result, monitor.Changed());
		break;
	}
	case kSeek: {
		if (fFileData == nullptr) {
			message->SendReply(uint32(B_ERROR));
			break;
		}
		// A step "by" goes from what is heard now, so that steps sent one
		// after another add up; one past the end of a known length moves
		// nothing and says so.
		const bigtime_t length = fLastTime + 1;
		bigtime_t time = 0, by = 0;
		status_t result = B_OK;
		if (message->FindInt64(kSeekByField, &by) == B_OK) {
			time = std::max<bigtime_t>(0, HeardTime() + by);
			if (length > 1 && time >= length) {
				BMessage reply(static_cast<uint32>(B_OK));
				reply_message(message, &reply, reply.AddBool(kEndedField, true));
				break;
			}
		} else {
			result = message->FindInt64(kTimeField, &time);
		}
		bool sloppy = true;
		if (message->FindBool(kSloppyField, &sloppy) != B_OK)
			sloppy = true;
		if (result == B_OK)
			result = Seek(time, sloppy);
		if (result != B_OK) {
			message->SendReply(uint32(result));
			break;
		}
		BMessage reply(static_cast<uint32>(B_OK));
		result = reply.AddInt64(kTimeField, time);
		if (result == B_OK)
			result = reply.AddInt64(kLengthField, length);
		reply_message(message, &reply, result);
		break;
	}
	case kGetStatus:
		message->SendReply(GetStatus());
		break;
	case kGetTime: {
		if (fFileData == nullptr) {
			message->SendReply(uint32(B_NO_INIT));
			break;
		}
		bigtime_t time = HeardTime();
		BMessage reply(static_cast<uint32>(B_OK));
		reply_message(message, &reply, reply.AddInt64(kTimeField, time));
		break;
	}
	case kGetFileInfo: {
		if (fFileData == nullptr) {
			message->SendReply(uint32(B_FILE_ERROR));
			break;
		}
		bigtime_t length = fLastTime + 1;
		BMessage reply(static_cast<uint32>(B_OK));
		status_t result = reply.AddInt64(kLengthField, length);
		if (result == B_OK)
			result = reply.AddRef(kRefField, &fFileData->fRef);
		reply_message(message, &reply, result);
		break;
	}
	case kRegister:
	case kUnregister: {
		BMessenger messenger;
		status_t result = message->FindMessenger(kMessengerField, &messenger);
		if (result == B_OK)
			result = message->what == kRegister ? RegisterCallback(messenger)
			                                    : RemoveCallback(messenger);
		message->SendReply(uint32(result));
		break;
	}
	case kListWatchers: {
		Notify(0, nullptr);
		BMessage reply(static_cast<uint32>(B_OK));
		status_t result = B_OK;
		for (const BMessenger& watcher : fWatchers) {
			if (result == B_OK)
				result = reply.AddMessenger(kMessengersField, watcher);
		}
		reply_message(message, &reply, result);
		break;
	}
	case kSetRate: {
		double rate = 0;
		status_t result = message->FindDouble(kRateField, &rate);
		if (result == B_OK)
			result = SetRate(rate);
		if (result != B_OK) {
			message->SendReply(uint32(result));
			break;
		}
		BMessage reply(static_cast<uint32>(B_OK));
		reply_message(message, &reply, reply.AddDouble(kRateField, fRate));
		break;
	}
	case kSetLoudness: {
		int32 mode = 0;
		quibo::LoudnessSettings settings;
		status_t result = message->FindInt32(kLoudnessModeField, &mode);
		if (result == B_OK && (mode < kLoudnessOff || mode > kLoudnessAlbum))
			result = B_BAD_VALUE;
		if (result == B_OK && message->FindDouble(kPreampField, &settings.preamp) != B_OK)
			settings.preamp = 0;
		if (result == B_OK &&
		    message->FindDouble(kUntaggedGainField, &settings.untaggedGain) != B_OK)
			settings.untaggedGain = 0;
		if (result == B_OK &&
		    (!std::isfinite(settings.preamp) || !std::isfinite(settings.untaggedGain)))
			result = B_BAD_VALUE;
		if (result == B_OK) {
			settings.mode = mode == kLoudnessOff     ? quibo::LoudnessMode::kOff
			                : mode == kLoudnessTrack ? quibo::LoudnessMode::kTrack
			                                         : quibo::LoudnessMode::kAlbum;
			SetLoudness(settings);
		}
		message->SendReply(uint32(result));
		break;
	}
	case kEndOfTrack:
		HandleEndOfTrack();
		break;
	default:
		BLooper::MessageReceived(message);
		break;
	}
}
