#include "QuiboPlayer.h"

#include "app/Message.h"
#include "app/MessageQueue.h"
#include "app/RealTimePost.h"
#include "kernel/Mutex.h"
#include "media/MediaFile.h"
#include "media/MediaTrack.h"
#include "media/SoundPlayer.h"
#include "media/TimeStretch.h"
#include "storage/EmbeddedTags.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <thread>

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

// The "player closer" thread: destroys the files the looper let go, whose
// reading and decoding threads may still wait on the storage. The
// destructor closes what is left and joins it.
class QuiboPlayer::Closer
{
public:
	Closer() : fThread(&Closer::Run, this) {}
	~Closer()
	{
		{
			quibo::MutexLock lock(fLock);
			fQuit = true;
			fChanged.notify_all();
		}
		fThread.join();
	}

	void Take(std::unique_ptr<FileData> data)
	{
		quibo::MutexLock lock(fLock);
		fFiles.push_back(std::move(data));
		fChanged.notify_all();
	}

private:
	void Run()
	{
		pthread_setname_np(pthread_self(), "player closer");
		quibo::MutexLock lock(fLock);
		for (;;) {
			lock.Wait(fChanged, [&]() REQUIRES(fLock) { return fQuit || !fFiles.empty(); });
			std::vector<std::unique_ptr<FileData>> files;
			files.swap(fFiles);
			if (files.empty() && fQuit)
				return;
			lock.Unlock();
			files.clear();
			lock.Lock();
		}
	}

	quibo::Mutex fLock;
	std::condition_variable fChanged;
	std::vector<std::unique_ptr<FileData>> fFiles GUARDED_BY(fLock);
	bool fQuit GUARDED_BY(fLock) = false;
	std::thread fThread;
};

QuiboPlayer::QuiboPlayer(const char* name)
    : BLooper(name, B_NORMAL_PRIORITY, kPortCapacity),
      fEndPost(std::make_unique<quibo::RealTimePost>(this, kEndOfTrack)),
      fCloser(std::make_unique<Closer>())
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
	// The new file's first half second is decoded while the old one still
	// plays; from then on its own threads read and decode it ahead, into
	// what the sound output mixes. A sample format the player does not
	// play is refused once the old file is gone.
	media_format native;
	size_t sampleSize = 0;
	uint8 silence = 0;
	bool accepted = data->fTrack->DecodedFormat(&native) == B_OK &&
	                accepted_sample_format(native.u.raw_audio.format, &sampleSize, &silence);
	status_t result = B_OK;
	if (accepted) {
		media_raw_audio_format into = BSoundPlayer::OutputFormat();
		result = data->fTrack->StartDecodingAhead(&into, fRate);
		if (result != B_OK)
			return result;
	}

	AutoNotify notify(this);
	Eject();
	// A file kept after its format was refused (Eject leaves it alone).
	Close(fFileData);
	fFileData = data.release();
	media_format format;
	result = SetUpPlaybackFormat(&format);
	if (result == B_OK && !accepted)
		result = B_MEDIA_BAD_FORMAT;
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
	ApplyLoudness();
	fPaused = true;
	fOutputGeneration++;
	fEndedGeneration = 0;
	fFramesGiven = fRealFrames = 0;
	return B_OK;
}

status_t QuiboPlayer::SetUpPlaybackFormat(media_format* format)
{
	*format = media_format();
	fCurrentTime = fHeldTime = fFileData->fTrack->CurrentTime();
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
	fHeldTime = HeardTime();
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
	// the next sound comes at once. No fill runs afterwards.
	fPaused = true;
	fSoundPlayer->Stop(true, true);
	delete fSoundPlayer;
	fSoundPlayer = nullptr;
	Close(fFileData);
	fFileData = nullptr;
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
	status_t result = fFileData->fTrack->SeekToTime(&time, 0);
	fCurrentTime = fHeldTime = fFileData->fTrack->CurrentTime();
	fEndedGeneration = 0;
	fFramesGiven = fRealFrames = 0;
	if (playing)
		fSoundPlayer->Start();
	return result;
}

status_t QuiboPlayer::SetRate(double rate)
{
	if (!(rate >= quibo::kMinimumRate && rate <= quibo::kMaximumRate))
		return B_BAD_VALUE;
	if (rate == fRate)
		return B_OK;
	fRate = rate;
	if (GetStatus() != kEmpty) {
		// As a seek: what was queued at the old rate is dropped, and the
		// file goes on at the new one from the place heard.
		bool playing = GetStatus() == kPlaying;
		bigtime_t time = HeardTime();
		fSoundPlayer->Stop(true, true);
		fFileData->fTrack->SetPlaybackRate(rate, &time);
		fRate = fFileData->fTrack->PlaybackRate();
		fCurrentTime = fHeldTime = fFileData->fTrack->CurrentTime();
		fEndedGeneration = 0;
		fFramesGiven = fRealFrames = 0;
		if (playing)
			fSoundPlayer->Start();
	}
	Notify(kNotifyStatus, nullptr);
	return B_OK;
}

void QuiboPlayer::SetLoudness(const quibo::LoudnessSettings& settings)
{
	fLoudness = settings;
	ApplyLoudness();
}

void QuiboPlayer::ApplyLoudness()
{
	if (fSoundPlayer != nullptr && fFileData != nullptr)
		fSoundPlayer->SetVolume(quibo::loudness_factor(fFileData->fLoudness, fLoudness));
}

// What the output holds is heard at the rate: its latency is that much
// of the file's time.
bigtime_t QuiboPlayer::HeardTime() const
{
	if (GetStatus() != kPlaying)
		return fHeldTime;
	bigtime_t held = bigtime_t(double(fSoundPlayer->Latency()) * fRate);
	bigtime_t time = std::max(fCurrentTime.load() - held, fHeldTime);
	if (fEndedGeneration.load() == fOutputGeneration.load())
		time = std::min(time, std::max(fLastTime.load(), fHeldTime));
	return time;
}

// After the first sound: the tags are read from the new file (which may wait
// for its storage, as its opening did).
void QuiboPlayer::NameStream()
{
	if (fSoundPlayer == nullptr || fFileData == nullptr)
		return;
	const entry_ref& ref = fFileData->fRef;
	std::string path = ref.directoryPath;
	if (!path.empty() && path.back() != '/')
		path += '/';
	path += ref.name;
	std::string title, artist;
	if (quibo::read_embedded_tag(path, "title", &title) != B_OK || title.empty())
		title = ref.name;
	if (quibo::read_embedded_tag(path, "artist", &artist) == B_OK && !artist.empty())
		title = artist + " - " + title;
	fSoundPlayer->SetStreamName(title);
}

void QuiboPlayer::HandleEndOfTrack()
{
	if (fSoundPlayer == nullptr || fEndedGeneration != fOutputGeneration)
		return; // a late one: its file is gone, or was moved since
	fSoundPlayer->SetDataEnd(fEndedFrame);
	fSoundPlayer->Stop(true, true);
	fFramesGiven = fRealFrames = 0;
	fEndedGeneration = 0;
	fHeldTime = fLastTime;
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

void QuiboPlayer::Close(FileData* data)
{
	if (data == nullptr)
		return;
	if (data->fTrack != nullptr)
		data->fTrack->StopDecodingAhead();
	fCloser->Take(std::unique_ptr<FileData>(data));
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

// The stream's thread: copies what the track decoded ahead, pads with
// silence, and never waits. An empty ring before the end is an underrun:
// silence, and the file goes on from there.
void QuiboPlayer::FillBuffer(void* buffer, size_t size, const media_raw_audio_format&)
{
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
	int64 bufferFrames = int64(fBufferSize / fFrameSize);
	if (result != B_OK || frames < 0) {
		memset(buffer, fSilence, fBufferSize);
		int32 generation = fOutputGeneration.load();
		if (fEndedGeneration.load() != generation) {
			fLastTime = track->CurrentTime();
			fEndedFrame = fRealFrames.load();
			fEndedGeneration = generation;
			fEndPost->Post();
		}
		fFramesGiven += bufferFrames;
		fCurrentTime += bigtime_t(1000000.0 * double(bufferFrames) * fRate / double(fFrameRate));
		return;
	}
	size_t bytes = std::min(size_t(frames) * fFrameSize, fBufferSize);
	if (bytes < fBufferSize)
		memset(static_cast<uint8*>(buffer) + bytes, fSilence, fBufferSize - bytes);
	if (bytes > 0)
		fRealFrames = fFramesGiven + int64(bytes / fFrameSize);
	fFramesGiven += bufferFrames;
	fCurrentTime = track->CurrentTime();
}
