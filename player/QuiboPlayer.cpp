#include "QuiboPlayer.h"

#include "app/Message.h"
#include "app/MessageQueue.h"
#include "app/RealTimePost.h"
#include "kernel/Mutex.h"
#include "media/AudioFile.h"
#include "media/MediaFile.h"
#include "media/MediaTrack.h"
#include "media/SoundPlayer.h"
#include "media/TimeStretch.h"

#include <algorithm>
#include <chrono>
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

// The new file's first half second is decoded while the old one still
// plays; from then on its own threads read and decode it ahead, into what
// the sound output mixes, at the speed. A sample format the player does not
// play is not decoded ahead: the attach refuses it once the old file is
// gone.
status_t start_decoding(QuiboPlayer::FileData* data, double rate)
{
	media_format native;
	size_t sampleSize = 0;
	uint8 silence = 0;
	if (data->fTrack->DecodedFormat(&native) != B_OK ||
	    !accepted_sample_format(native.u.raw_audio.format, &sampleSize, &silence))
		return B_OK;
	media_raw_audio_format into = BSoundPlayer::OutputFormat();
	return data->fTrack->StartDecodingAhead(&into, rate);
}

} // namespace

// Threads of the player that may still wait on the storage when it goes:
// the opens in flight and a closer that did not end in time. The process
// does not wait for them (QuiboPlayer::ThreadsLeftBehind).
std::atomic<int32> sThreadsOnStorage{0};

// The "player closer" thread: destroys the files the looper let go, whose
// reading and decoding threads may still wait on the storage. The
// destructor lets it close what is left for a moment, then leaves it: a
// thread stuck in a read of a stalled file is not waited for.
class QuiboPlayer::Closer
{
public:
	Closer() : fState(std::make_shared<State>()) { std::thread(&Closer::Run, fState).detach(); }
	~Closer()
	{
		quibo::MutexLock lock(fState->lock);
		fState->quit = true;
		fState->changed.notify_all();
		const auto until = std::chrono::steady_clock::now() + kCloserWait;
		lock.WaitUntil(fState->changed, until,
		               [&]() REQUIRES(fState->lock) { return fState->done; });
		if (!fState->done)
			sThreadsOnStorage++;
	}

	void Take(std::unique_ptr<FileData> data)
	{
		quibo::MutexLock lock(fState->lock);
		fState->files.push_back(std::move(data));
		fState->changed.notify_all();
	}

private:
	// How long the end of the player waits for the files still closing.
	static constexpr std::chrono::milliseconds kCloserWait{300};

	// Shared with the thread, which may outlive the closer.
	struct State {
		quibo::Mutex lock;
		std::condition_variable changed;
		std::vector<std::unique_ptr<FileData>> files GUARDED_BY(lock);
		bool quit GUARDED_BY(lock) = false;
		bool done GUARDED_BY(lock) = false;
	};

	static void Run(std::shared_ptr<State> state)
	{
		pthread_setname_np(pthread_self(), "player closer");
		quibo::MutexLock lock(state->lock);
		for (;;) {
			lock.Wait(state->changed,
			          [&]() REQUIRES(state->lock) { return state->quit || !state->files.empty(); });
			std::vector<std::unique_ptr<FileData>> files;
			files.swap(state->files);
			if (files.empty() && state->quit)
				break;
			lock.Unlock();
			files.clear();
			lock.Lock();
		}
		state->done = true;
		state->changed.notify_all();
	}

	std::shared_ptr<State> fState;
};

// A load whose file is being opened. Its thread ("player open") opens the
// file and decodes its first half second, then leaves it in the slot and
// tells the looper (kFileOpened); a load given up meanwhile leaves its
// thread to destroy what it opened.
struct QuiboPlayer::PendingLoad {
	struct Slot {
		quibo::Mutex lock;
		std::unique_ptr<FileData> data GUARDED_BY(lock);
		bool abandoned GUARDED_BY(lock) = false;
	};

	int64 id = 0;
	bool play = false;
	std::unique_ptr<BMessage> request;
	std::shared_ptr<Slot> slot = std::make_shared<Slot>();

	static void Open(const std::shared_ptr<Slot>& slot, const entry_ref& ref, int64 tag, int64 id,
	                 double rate, const BMessenger& player)
	{
		pthread_setname_np(pthread_self(), "player open");
		auto data = std::make_unique<FileData>(ref);
		data->fLoadTag = tag;
		if (data->fValid) {
			status_t result = start_decoding(data.get(), rate);
			if (result != B_OK) {
				data->fValid = false;
				data->fStatus = quibo::open_error_of(ref, B_MEDIA_BAD_FORMAT);
			}
		}
		std::unique_ptr<FileData> left; // by a load given up meanwhile
		{
			quibo::MutexLock lock(slot->lock);
			if (slot->abandoned)
				left = std::move(data);
			else
				slot->data = std::move(data);
		}
		if (left != nullptr) {
			if (left->fTrack != nullptr)
				left->fTrack->StopDecodingAhead();
			left.reset();
		} else {
			BMessage opened(kFileOpened);
			opened.AddInt64(kOpenField, id);
			player.SendMessage(&opened);
		}
		sThreadsOnStorage--;
	}
};

bool QuiboPlayer::ThreadsLeftBehind()
{
	return sThreadsOnStorage.load() > 0;
}

QuiboPlayer::QuiboPlayer(const char* name)
    : BLooper(name, B_NORMAL_PRIORITY, kPortCapacity),
      fEndPost(std::make_unique<quibo::RealTimePost>(this, kEndOfTrack)),
      fCloser(std::make_unique<Closer>())
{
}

QuiboPlayer::~QuiboPlayer()
{
	AbandonLoad();
	fHeldBack.clear();
	Eject();
	Notify(kNotifyQuit, nullptr);
	Close(std::move(fFileData));
}

// #pragma mark - transport

status_t QuiboPlayer::Load(const entry_ref& ref, int64 tag)
{
	auto data = std::make_unique<FileData>(ref);
	if (!data->fValid)
		return data->fStatus;
	data->fLoadTag = tag;
	status_t result = start_decoding(data.get(), fRate);
	if (result != B_OK)
		return result;
	return Attach(std::move(data));
}

status_t QuiboPlayer::Attach(std::unique_ptr<FileData> data)
{
	launch_media_server(0);
	AutoNotify notify(this);
	Eject();
	// A file kept after its format was refused (Eject leaves it alone).
	Close(std::move(fFileData));
	fFileData = std::move(data);
	fCutOff = false;
	media_format format;
	status_t result = SetUpPlaybackFormat(&format);
	if (result != B_OK)
		return result;

	void (*fill)(void*, void*, size_t, const media_raw_audio_format&) = FillBuffer;
	fSoundPlayer = std::make_unique<BSoundPlayer>(&format.u.raw_audio, fFileData->fRef.name.c_str(),
	                                              fill, nullptr, nullptr);
	result = fSoundPlayer->InitCheck();
	if (result != B_OK) {
		fSoundPlayer.reset();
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

void QuiboPlayer::StartLoad(BMessage* request)
{
	AbandonLoad();
	HandleHeldBack();
	entry_ref ref;
	if (status_t result = request->FindRef(kRefField, &ref); result != B_OK) {
		request->SendReply(uint32(result));
		return;
	}
	int64 tag = 0;
	if (request->FindInt64(kLoadTagField, &tag) != B_OK)
		tag = 0;
	fPending = std::make_unique<PendingLoad>();
	fPending->id = ++fLastOpen;
	if (request->FindBool(kPlayField, &fPending->play) != B_OK)
		fPending->play = false;
	fPending->request.reset(DetachCurrentMessage());
	sThreadsOnStorage++;
	std::thread(&PendingLoad::Open, fPending->slot, ref, tag, fPending->id, fRate, BMessenger(this))
	        .detach();
	if (GetStatus() == kPlaying) {
		// The old file goes on only a moment: long enough for a quick open
		// to follow it without a gap.
		std::thread([player = BMessenger(this), id = fPending->id] {
			std::this_thread::sleep_for(std::chrono::microseconds(kCutOffDelay));
			BMessage cutOff(kCutOff);
			cutOff.AddInt64(kOpenField, id);
			player.SendMessage(&cutOff);
		}).detach();
	}
}

void QuiboPlayer::HandleOpened(BMessage* message)
{
	int64 id = 0;
	if (fPending == nullptr || message->FindInt64(kOpenField, &id) != B_OK || id != fPending->id)
		return; // given up since: its thread left the file in a slot no one shares
	std::unique_ptr<PendingLoad> pending = std::move(fPending);
	std::unique_ptr<FileData> data;
	{
		quibo::MutexLock lock(pending->slot->lock);
		data = std::move(pending->slot->data);
	}
	status_t result = data != nullptr && data->fValid ? B_OK : B_ERROR;
	if (data != nullptr && !data->fValid)
		result = data->fStatus;
	{
		// One report, before the answer: whoever the answer lets go on
		// has heard what the load did.
		AutoNotify notify(this);
		if (result == B_OK) {
			result = Attach(std::move(data));
		} else {
			Close(std::move(data));
			// The old file was cut off for it: nothing plays now.
			if (fCutOff)
				Eject();
		}
		if (result == B_OK && pending->play)
			Play();
	}
	ReplyWithStatus(pending->request.get(), result);
	if (result == B_OK)
		NameStream();
	HandleHeldBack();
}

void QuiboPlayer::HandleCutOff(BMessage* message)
{
	int64 id = 0;
	if (fPending == nullptr || message->FindInt64(kOpenField, &id) != B_OK || id != fPending->id)
		return;
	CutOff(true);
}

void QuiboPlayer::CutOff(bool quiet)
{
	if (GetStatus() != kPlaying || quiet == fCutOff)
		return;
	fCutOff = quiet;
	if (quiet) {
		fSoundPlayer->SetHasData(false);
		fSoundPlayer->Stop(true, true);
	} else if (fSoundPlayer->Start() == B_OK) {
		fSoundPlayer->SetHasData(true);
	}
}

void QuiboPlayer::HandleQuiet(BMessage* message)
{
	bool quiet = false;
	if (message->FindBool(kQuietField, &quiet) != B_OK)
		return;
	// A load still opening decides for itself what is heard.
	if (quiet || fPending == nullptr)
		CutOff(quiet);
}

void QuiboPlayer::AbandonLoad()
{
	if (fPending == nullptr)
		return;
	std::unique_ptr<PendingLoad> pending = std::move(fPending);
	std::unique_ptr<FileData> data;
	{
		quibo::MutexLock lock(pending->slot->lock);
		pending->slot->abandoned = true;
		data = std::move(pending->slot->data);
	}
	Close(std::move(data));
	ReplyWithStatus(pending->request.get(), B_CANCELED);
	// What waited behind it was meant for its file, which never came: given
	// up too, in their order. The end of the old file's data still counts.
	std::vector<std::unique_ptr<BMessage>> heldBack;
	heldBack.swap(fHeldBack);
	for (std::unique_ptr<BMessage>& request : heldBack) {
		if (request->what == kEndOfTrack)
			fHeldBack.push_back(std::move(request));
		else
			ReplyWithStatus(request.get(), B_CANCELED);
	}
}

void QuiboPlayer::HandleHeldBack()
{
	if (fHandlingHeldBack)
		return;
	fHandlingHeldBack = true;
	while (fPending == nullptr && !fHeldBack.empty()) {
		std::unique_ptr<BMessage> next = std::move(fHeldBack.front());
		fHeldBack.erase(fHeldBack.begin());
		MessageReceived(next.get());
	}
	fHandlingHeldBack = false;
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
	fSoundPlayer.reset();
	Close(std::move(fFileData));
	fCutOff = false;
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
	if (GetStatus() == kEmpty) {
		fRate = rate; // no fill runs
	} else {
		// As a seek: what was queued at the old rate is dropped, and the
		// file goes on at the new one from the place heard at the old.
		// The fill reads the rate: it changes while the output is stopped.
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

// After the first sound: "artist - title" as the file's opening read them,
// else its name. Nothing is read again.
void QuiboPlayer::NameStream()
{
	if (fSoundPlayer == nullptr || fFileData == nullptr)
		return;
	const quibo::MediaTags& tags = fFileData->fMediaFile->Tags();
	std::string title = tags.title.empty() ? fFileData->fRef.name : tags.title;
	if (!tags.artist.empty())
		title = tags.artist + " - " + title;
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

void QuiboPlayer::Close(std::unique_ptr<FileData> data)
{
	if (data == nullptr)
		return;
	if (data->fTrack != nullptr)
		data->fTrack->StopDecodingAhead();
	fCloser->Take(std::move(data));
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
