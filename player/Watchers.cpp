// The status rule, the watcher list and the three messages watchers get,
// with what the attached file says of its track.
#include "QuiboPlayer.h"
#include "app/Message.h"
#include "media/MediaFile.h"

#include <algorithm>
#include <cstring>

using namespace PlayerProtocol;

// A file without a sound player counts as kEmpty, the same as no file at all.
uint32 QuiboPlayer::GetStatus() const
{
	if (fFileData == nullptr || fSoundPlayer == nullptr)
		return kEmpty;
	return fPaused ? kPaused : kPlaying;
}

// With no file attached, an empty entry_ref is kept, so attaching or ejecting one shows up as a
// change.
void QuiboPlayer::StatusMonitor::Mark()
{
	fStatus = fPlayer->GetStatus();
	fRef = fPlayer->fFileData ? fPlayer->fFileData->fRef : entry_ref();
}

// The result is itself a flag for Notify(). The same file loaded again with the same status
// compares equal and gives 0.
uint32 QuiboPlayer::StatusMonitor::Changed() const
{
	entry_ref now = fPlayer->fFileData ? fPlayer->fFileData->fRef : entry_ref();
	return fPlayer->GetStatus() != fStatus || now != fRef ? uint32(kNotifyStatus) : 0;
}

// Only the outermost AutoNotify of a player marks the state and compares it, so nested calls end
// in at most one report. With two nested, the depth goes 0, 1, 2, 1, 0.
QuiboPlayer::AutoNotify::AutoNotify(QuiboPlayer* player) : fPlayer(player), fMonitor(player)
{
	if (fPlayer->fNotifyDepth++ == 0)
		fMonitor.Mark();
}

QuiboPlayer::AutoNotify::~AutoNotify()
{
	// A nested one must leave here, because its monitor was never marked and has nothing to
	// compare with.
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

// A tag's text as the displays take it: up to its first NUL and at most
// kMostTagBytes, not cutting a character of UTF-8 in two; none when that is
// empty, or one or two bytes that begin with a space.
bool shown_text(const std::string& tag, std::string* text)
{
	size_t size = strnlen(tag.data(), tag.size());
	if (size > kMostTagBytes) {
		size = kMostTagBytes;
		// tag[size] is the first byte dropped. While it is a continuation byte (10xxxxxx), the cut
		// lies inside a character and moves back to its lead byte, so a three-byte character
		// starting one byte before the limit is dropped whole.
		while (size > 0 && (uint8(tag[size]) & 0xc0) == 0x80)
			size--;
	}
	text->assign(tag.data(), size);
	return !text->empty() && !(text->size() <= 2 && (*text)[0] == ' ');
}

} // namespace

// Needs an attached file: fFileData is used unchecked, so callers test it first. Texts that
// shown_text() refuses and numbers below 1 are left out, not sent empty.
void QuiboPlayer::AddFileFields(BMessage* message) const
{
	message->AddRef(kRefField, &fFileData->fRef);
	message->AddInt64(kLengthField, fLastTime + 1);
	message->AddInt64(kLoadTagField, fFileData->fLoadTag);
	const quibo::MediaTags& tags = fFileData->fMediaFile->Tags();
	message->AddBool(kPictureField, tags.hasPicture);
	const struct {
		const char* field;
		const std::string& tag;
	} texts[] = {
	        {kTitleField, tags.title}, {kArtistField, tags.artist},
	        {kAlbumField, tags.album}, {kAlbumArtistField, tags.albumArtist},
	        {kGenreField, tags.genre},
	};
	for (const auto& entry : texts) {
		std::string text;
		if (shown_text(entry.tag, &text))
			message->AddString(entry.field, text.c_str());
	}
	if (tags.trackNumber > 0)
		message->AddInt32(kTrackNumberField, tags.trackNumber);
	if (tags.discNumber > 0)
		message->AddInt32(kDiscNumberField, tags.discNumber);
}

void QuiboPlayer::ReplyWithPicture(BMessage* request) const
{
	if (fFileData == nullptr) {
		request->SendReply(uint32(B_NO_INIT));
		return;
	}
	std::shared_ptr<const quibo::MediaPicture> picture = fFileData->fMediaFile->Picture();
	if (picture == nullptr) {
		request->SendReply(uint32(B_ENTRY_NOT_FOUND));
		return;
	}
	BMessage reply(static_cast<uint32>(B_OK));
	status_t result = reply.AddData(kDataField, B_RAW_TYPE, picture->bytes.data(),
	                                ssize_t(picture->bytes.size()));
	if (result == B_OK)
		result = reply.AddString(kTypeField, picture->type.c_str());
	if (result == B_OK)
		result = reply.AddRef(kRefField, &fFileData->fRef);
	if (result == B_OK)
		result = reply.AddInt64(kLoadTagField, fFileData->fLoadTag);
	if (result != B_OK)
		request->SendReply(uint32(result));
	else
		request->SendReply(&reply, static_cast<BHandler*>(nullptr), B_INFINITE_TIMEOUT);
}

// A given target gets the messages alone and the list stays untouched. Flags of 0 without a target
// send nothing but still drop invalid watchers, which HandleListWatchers() uses before it lists
// them.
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
		if (fFileData != nullptr)
			AddFileFields(&status);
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
	// The index advances only after a send: erasing entry 1 of three moves entry 2 into its place,
	// and stepping on would skip it.
	for (size_t i = 0; i < fWatchers.size();) {
		if (!fWatchers[i].IsValid()) {
			fWatchers.erase(fWatchers.begin() + i);
			continue;
		}
		sendAll(fWatchers[i]);
		i++;
	}
}

// A second registration adds no entry, but the status report goes out either way, so a watcher
// starts from the current state.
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

// One match is enough, since RegisterCallback() adds no duplicates.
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
