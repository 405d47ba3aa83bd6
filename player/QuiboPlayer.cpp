#include "QuiboPlayer.h"

#include "app/Message.h"
#include "app/MessageQueue.h"
#include "media/MediaTrack.h"
#include "media/SoundPlayer.h"

#include <cstring>
#include <memory>

using namespace PlayerProtocol;

namespace
{

constexpr int32 kPortCapacity = 100;

// Sample size and silence of the sample formats the player accepts.
bool accepted_sample_format(uint32 format, size_t* sampleSize, uint8* silence)
{
	switch (format) {
	case B_AUDIO_SHORT:
		*sampleSize = 2;
		*silence = 0;
		return true;
	case B_AUDIO_INT:
	case B_AUDIO_FLOAT:
		*sampleSize = 4;
		*silence = 0;
		return true;
	case B_AUDIO_UCHAR:
		*sampleSize = 1;
		*silence = 0x80;
		return true;
	default:
		return false;
	}
}

} // namespace

QuiboPlayer::QuiboPlayer(const char* name)
    : BLooper(name, B_NORMAL_PRIORITY, kPortCapacity), fAudioLock("fAudioLock")
{
}

QuiboPlayer::~QuiboPlayer()
{
	Eject();
	Notify(kNotifyQuit, nullptr);
	delete fFileData;
	fFileData = nullptr;
}

// #pragma mark - transport

status_t QuiboPlayer::Load(const entry_ref& ref, int64 tag)
{
	launch_media_server(0);
	std::unique_ptr<FileData> data(new FileData(ref));
	if (!data->fValid)
		return B_MEDIA_BAD_FORMAT;
	data->fLoadTag = tag;

	AutoNotify notify(this);
	Eject();
	BAutolock lock(fAudioLock);
	delete fFileData;
	fFileData = data.release();
	media_format format;
	status_t result = SetUpPlaybackFormat(&format);
	if (result != B_OK)
		return result;

	fSoundPlayer = new BSoundPlayer(&format.u.raw_audio, fFileData->fRef.name.c_str(), FillBuffer,
	                                nullptr, nullptr);
	result = fSoundPlayer->InitCheck();
	if (result != B_OK) {
		delete fSoundPlayer;
		fSoundPlayer = nullptr;
		fPaused = false;
		return result;
	}
	fSoundPlayer->SetCookie(this);
	fPaused = true;
	fOutputGeneration++;
	fEndedGeneration = 0;
	fFramesGiven = fRealFrames = 0;
	return B_OK;
}

// Caller holds fAudioLock.
status_t QuiboPlayer::SetUpPlaybackFormat(media_format* format)
{
	*format = media_format();
	fCurrentTime = 0;
	fLastTime = fFileData->fTrack->Duration() - 1;
	fFileData->fTrack->DecodedFormat(format);
	const media_raw_audio_format& raw = format->u.raw_audio;
	size_t sampleSize = 0;
	if (!accepted_sample_format(raw.format, &sampleSize, &fSilence))
		return B_MEDIA_BAD_FORMAT;
	fFrameSize = int32(sampleSize * raw.channel_count);
	fFrameRate = raw.frame_rate;
	fBufferSize = raw.buffer_size;
	return B_OK;
}

status_t QuiboPlayer::Play()
{
	if (GetStatus() != kPaused)
		return B_ERROR;
	AutoNotify notify(this);
	status_t result = fSoundPlayer->Start();
	if (result == B_OK) {
		fSoundPlayer->SetHasData(true);
		fPaused = false;
	}
	return result;
}

status_t QuiboPlayer::Pause()
{
	if (GetStatus() != kPlaying)
		return B_ERROR;
	AutoNotify notify(this);
	fPaused = true;
	fSoundPlayer->SetHasData(false);
	// Kept: the output stops at once and goes on from the frame heard last.
	fSoundPlayer->Stop(true, false);
	return B_OK;
}

status_t QuiboPlayer::Eject()
{
	if (GetStatus() == kEmpty)
		return B_ERROR;
	AutoNotify notify(this);
	// Stopped with what it queued dropped, not kept as a pause keeps it:
	// the next sound comes at once. No fill runs afterwards, so the file
	// closes without the lock.
	fPaused = true;
	fSoundPlayer->Stop(true, true);
	delete fFileData;
	delete fSoundPlayer;
	fFileData = nullptr;
	fSoundPlayer = nullptr;
	return B_OK;
}

status_t QuiboPlayer::Seek(bigtime_t& time, bool sloppy)
{
	if (GetStatus() == kEmpty)
		return B_ERROR;
	if (!sloppy)
		return B_UNSUPPORTED;
	// What the output converted and queued ahead is from before the seek:
	// dropped, so that the new place is heard at once.
	bool playing = GetStatus() == kPlaying;
	fSoundPlayer->Stop(true, true);
	status_t result;
	{
		BAutolock lock(fAudioLock);
		result = fFileData->fTrack->SeekToTime(&time, 0);
		if (result == B_OK)
			fCurrentTime = time; // the position asked for at once, also while paused
		fEndedGeneration = 0;
		fFramesGiven = fRealFrames = 0;
	}
	if (playing)
		fSoundPlayer->Start();
	return result;
}

void QuiboPlayer::HandleEndOfTrack()
{
	{
		BAutolock lock(fAudioLock);
		if (fSoundPlayer == nullptr || fEndedGeneration != fOutputGeneration)
			return; // a late one: its file is gone, or was moved since
		fSoundPlayer->SetDataEnd(fEndedFrame);
	}
	fSoundPlayer->Stop(true, true);
	{
		BAutolock lock(fAudioLock);
		fFramesGiven = fRealFrames = 0;
	}
	fPaused = true;

	BMessageQueue* queue = MessageQueue();
	queue->Lock();
	while (BMessage* late = queue->FindMessage(kEndOfTrack, 0)) {
		queue->RemoveMessage(late);
		delete late;
	}
	queue->Unlock();

	Notify(kNotifyStatus | kNotifyEnded, nullptr);
}

// #pragma mark - buffer filling

void QuiboPlayer::FillBuffer(void* cookie, void* buffer, size_t size,
                             const media_raw_audio_format& format)
{
	if (cookie == nullptr) {
		memset(buffer, 0, size);
		return;
	}
	static_cast<QuiboPlayer*>(cookie)->FillBuffer(buffer, size, format);
}

void QuiboPlayer::FillBuffer(void* buffer, size_t size, const media_raw_audio_format&)
{
	BAutolock lock(fAudioLock);
	if (fFileData == nullptr || fFileData->fTrack == nullptr || size < fBufferSize) {
		// Not ours to decode into: a buffer of another size is never
		// written past its end.
		memset(buffer, fSilence, size);
		if (fFrameSize > 0)
			fFramesGiven += int64(size / size_t(fFrameSize));
		return;
	}
	BMediaTrack* track = fFileData->fTrack;
	int64 frames = 0;
	status_t result = track->ReadFrames(buffer, &frames, nullptr);
	if (result != B_OK || frames < 0) {
		memset(buffer, fSilence, fBufferSize);
		fLastTime = track->CurrentTime();
		fEndedGeneration = fOutputGeneration;
		fEndedFrame = fRealFrames;
		fFramesGiven += int64(fBufferSize / fFrameSize);
		PostMessage(kEndOfTrack);
		fCurrentTime +=
		        bigtime_t(1000000.0 * double(fBufferSize) / (fFrameSize * double(fFrameRate)));
		return;
	}
	size_t bytes = std::min(size_t(frames) * fFrameSize, fBufferSize);
	if (bytes < fBufferSize)
		memset(static_cast<uint8*>(buffer) + bytes, fSilence, fBufferSize - bytes);
	fRealFrames = fFramesGiven + int64(bytes / fFrameSize);
	fFramesGiven += int64(fBufferSize / fFrameSize);
	fCurrentTime = track->CurrentTime();
}
