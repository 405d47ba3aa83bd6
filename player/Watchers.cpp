// The status rule, the watcher list and the three messages watchers get.
#include "QuiboPlayer.h"
#include "app/Message.h"

using namespace PlayerProtocol;

uint32 QuiboPlayer::GetStatus() const
{
	if (fFileData == nullptr || fSoundPlayer == nullptr)
		return kEmpty;
	return fPaused ? kPaused : kPlaying;
}

void QuiboPlayer::StatusMonitor::Mark()
{
	fStatus = fPlayer->GetStatus();
	fRef = fPlayer->fFileData ? fPlayer->fFileData->fRef : entry_ref();
}

uint32 QuiboPlayer::StatusMonitor::Changed() const
{
	entry_ref now = fPlayer->fFileData ? fPlayer->fFileData->fRef : entry_ref();
	return fPlayer->GetStatus() != fStatus || now != fRef ? uint32(kNotifyStatus) : 0;
}

QuiboPlayer::AutoNotify::AutoNotify(QuiboPlayer* player) : fPlayer(player), fMonitor(player)
{
	if (fPlayer->fNotifyDepth++ == 0)
		fMonitor.Mark();
}

QuiboPlayer::AutoNotify::~AutoNotify()
{
	if (--fPlayer->fNotifyDepth != 0)
		return;
	if (uint32 changed = fMonitor.Changed())
		fPlayer->Notify(changed, nullptr);
}

namespace
{

void send(const BMessenger& target, BMessage* message)
{
	target.SendMessage(message, static_cast<BHandler*>(nullptr), B_INFINITE_TIMEOUT);
}

} // namespace

void QuiboPlayer::Notify(uint32 flags, BMessenger* target)
{
	bigtime_t length = fLastTime + 1;
	BMessage status(kStatusReport);
	BMessage ended(kEndOfFileNotice);
	BMessage quit(kQuitNotice);
	if (flags & kNotifyStatus) {
		status.AddInt32(kStatusField, int32(GetStatus()));
		status.AddBool(kEndedField, (flags & kNotifyEnded) != 0);
		status.AddDouble(kRateField, fRate);
		if (fFileData != nullptr) {
			status.AddRef(kRefField, &fFileData->fRef);
			status.AddInt64(kLengthField, length);
			status.AddInt64(kLoadTagField, fFileData->fLoadTag);
		}
	}
	if (flags & kNotifyEnded) {
		ended.AddInt64(kLengthField, length);
		if (fFileData != nullptr) {
			ended.AddRef(kRefField, &fFileData->fRef);
			ended.AddInt64(kLoadTagField, fFileData->fLoadTag);
		}
	}
	auto sendAll = [&](const BMessenger& messenger) {
		if (flags & kNotifyStatus)
			send(messenger, &status);
		if (flags & kNotifyEnded)
			send(messenger, &ended);
		if (flags & kNotifyQuit)
			send(messenger, &quit);
	};

	if (target != nullptr) {
		sendAll(*target);
		return;
	}
	for (size_t i = 0; i < fWatchers.size();) {
		if (!fWatchers[i].IsValid()) {
			fWatchers.erase(fWatchers.begin() + i);
			continue;
		}
		sendAll(fWatchers[i]);
		i++;
	}
}

status_t QuiboPlayer::RegisterCallback(BMessenger& messenger)
{
	bool known = false;
	for (const BMessenger& watcher : fWatchers)
		known = known || watcher == messenger;
	if (!known)
		fWatchers.push_back(messenger);
	Notify(kNotifyStatus, &messenger);
	return B_OK;
}

status_t QuiboPlayer::RemoveCallback(const BMessenger& messenger)
{
	for (auto it = fWatchers.begin(); it != fWatchers.end(); ++it) {
		if (*it == messenger) {
			fWatchers.erase(it);
			return B_OK;
		}
	}
	return B_ERROR;
}
