#include "media/SoundPlayer.h"

#include "media/MediaAddOn.h"
#include "media/output/AudioConverter.h"
#include "media/output/AudioInput.h"
#include "media/output/AudioOutput.h"

#include <chrono>
#include <thread>

namespace
{

constexpr int32 kDefaultBufferFrames = 256;

bool is_known_sample_format(uint32 format)
{
	switch (format) {
	case B_AUDIO_CHAR:
	case B_AUDIO_SHORT:
	case B_AUDIO_INT:
	case B_AUDIO_UCHAR:
	case B_AUDIO_FLOAT:
		return true;
	default:
		return false;
	}
}

} // namespace

BSoundPlayer::BSoundPlayer(const media_raw_audio_format* format, const char* name,
                           BufferPlayerFunc bufferFunction, EventNotifierFunc /*notifier*/,
                           void* cookie)
    : fInitStatus(B_MEDIA_BAD_FORMAT)
{
	if (format != nullptr)
		fFormat = *format;
	fName = name != nullptr ? name : "";
	if (fFormat.frame_rate <= 0 || fFormat.frame_rate > 768000 || fFormat.channel_count == 0 ||
	    fFormat.channel_count > 64 || !is_known_sample_format(fFormat.format) ||
	    bufferFunction == nullptr)
		return;
	size_t frameSize = media_sample_size(fFormat.format) * fFormat.channel_count;
	if (fFormat.buffer_size == 0)
		fFormat.buffer_size = kDefaultBufferFrames * frameSize;
	if (fFormat.buffer_size < frameSize || fFormat.buffer_size > (size_t(1) << 24))
		return;
	if (fFormat.byte_order == 0)
		fFormat.byte_order = B_MEDIA_HOST_ENDIAN;

	quibo::AudioOutput& output = quibo::AudioOutput::Default();
	fInput = std::make_unique<quibo::AudioInput>(fFormat, bufferFunction, cookie,
	                                             output.FrameRate(), quibo::media_addon_resampler);
	fInitStatus = fInput->InitCheck();
	if (fInitStatus == B_OK)
		fInitStatus = output.Attach(fInput.get());
	if (fInitStatus != B_OK)
		fInput.reset();
}

BSoundPlayer::~BSoundPlayer()
{
	if (!fInput)
		return;
	Stop(true, true);
	quibo::AudioOutput::Default().Detach(fInput.get());
}

media_raw_audio_format BSoundPlayer::OutputFormat()
{
	float rate = quibo::AudioOutput::Default().FrameRate();
	int32 frames = kDefaultBufferFrames * ((int32(rate) + 47999) / 48000);
	return quibo::AudioConverter::OutputFormat(rate, frames);
}

const char* BSoundPlayer::Name() const
{
	return fName.c_str();
}

status_t BSoundPlayer::Start()
{
	if (fInitStatus != B_OK)
		return fInitStatus;
	fEnded = false;
	quibo::AudioOutput& output = quibo::AudioOutput::Default();
	// Asked for before the input runs, so that the stream mixes it first
	// in the rewrite, from the play point, and never at the end of the
	// queue to be written over. After a pause the input first plays again
	// what was not heard.
	if (!fInput->fActive.load()) {
		output.RequestRewrite(fInput->fKeep.load());
		if (!fInput->fActive.exchange(true))
			output.InputStarted();
	}
	return B_OK;
}

void BSoundPlayer::Stop(bool block, bool flush)
{
	if (!fInput)
		return;
	fInput->fKeep.store(!flush);
	bool wasActive = fInput->fActive.exchange(false);
	if (flush)
		fInput->fFlush.store(true);
	if (wasActive)
		quibo::AudioOutput::Default().InputStopped();
	// A pause too: what was queued is written over with silence, and the
	// input gives it back when it starts again.
	if (wasActive && !fEnded)
		quibo::AudioOutput::Default().RequestRewrite(!flush);
	fEnded = false;
	if (!block || quibo::AudioOutput::Default().IsStreamThread())
		return;
	// The stream's thread checks fActive again after it has set fInCall, so
	// once fInCall is seen false it cannot call the buffer function again.
	while (fInput->fInCall.load())
		std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void BSoundPlayer::SetDataEnd(int64 frames)
{
	if (!fInput || frames < 0)
		return;
	int64 position = fInput->PositionOfFrame(frames);
	if (position >= 0)
		quibo::AudioOutput::Default().SetJoinPoint(position);
	fEnded = true;
}

bool BSoundPlayer::IsPlaying() const
{
	return fInput && fInput->fActive.load();
}

bigtime_t BSoundPlayer::Latency() const
{
	int64 end = fInput ? fInput->PulledEnd() : -1;
	return end >= 0 ? quibo::AudioOutput::Default().LatencyOf(end) : 0;
}

void BSoundPlayer::SetStreamName(const std::string& name)
{
	if (fInput)
		quibo::AudioOutput::Default().SetStreamName(name);
}

void BSoundPlayer::SetCookie(void* cookie)
{
	if (fInput)
		fInput->fCookie.store(cookie);
}

void* BSoundPlayer::Cookie() const
{
	return fInput ? fInput->fCookie.load() : nullptr;
}

void BSoundPlayer::SetHasData(bool hasData)
{
	if (fInput)
		fInput->fHasData.store(hasData);
}

bool BSoundPlayer::HasData() const
{
	return fInput && fInput->fHasData.load();
}

void BSoundPlayer::SetVolume(float volume)
{
	if (fInput && volume >= 0 && volume <= 64)
		fInput->fGain.store(volume, std::memory_order_relaxed);
}

float BSoundPlayer::Volume() const
{
	return fInput ? fInput->fGain.load(std::memory_order_relaxed) : 1.0f;
}
