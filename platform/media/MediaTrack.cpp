/*
 * Reads one stream in either of two modes, chosen by whether fDecodeAhead is set. Before
 * StartDecodingAhead, calls go straight to fSource on the caller's thread; afterwards reads, seeks
 * and times go to the DecodeAhead, which works on the same source. StopDecodingAhead leaves the
 * object in place, so a track does not return to the first mode.
 */
#include "media/MediaTrack.h"

#include "media/DecodeAhead.h"
#include "media/MediaExtractor.h"
#include "media/ReadAhead.h"

const media_raw_audio_format media_raw_audio_format::wildcard{};

BMediaTrack::BMediaTrack(std::unique_ptr<quibo::TrackSource> source,
                         std::shared_ptr<quibo::ReadAhead> bytes)
    : fSource(std::move(source)), fBytes(std::move(bytes))
{
}

BMediaTrack::~BMediaTrack() = default;

status_t BMediaTrack::EncodedFormat(media_format* format) const
{
	if (format == nullptr)
		return B_BAD_VALUE;
	return fSource->EncodedFormat(format);
}

status_t BMediaTrack::DecodedFormat(media_format* format)
{
	if (format == nullptr)
		return B_BAD_VALUE;
	// The format was settled when decoding ahead began, so the caller's wish is overwritten, not
	// negotiated.
	if (fDecodeAhead) {
		*format = media_format();
		format->type = B_MEDIA_RAW_AUDIO;
		format->u.raw_audio = fDecodeAhead->Format();
		return B_OK;
	}
	return fSource->DecodedFormat(format);
}

status_t BMediaTrack::ReadFrames(void* buffer, int64* frames, media_header* header)
{
	if (buffer == nullptr || frames == nullptr)
		return B_BAD_VALUE;
	if (!fDecodeAhead)
		return fSource->ReadFrames(buffer, frames, header);
	if (header != nullptr) {
		*header = media_header();
		header->type = B_MEDIA_RAW_AUDIO;
		// Taken before Read, which moves the time on, so that it belongs to the first frame
		// delivered.
		header->start_time = fDecodeAhead->CurrentTime();
	}
	*frames = INT64_MAX;
	return fDecodeAhead->Read(buffer, frames);
}

status_t BMediaTrack::SeekToTime(bigtime_t* time, int32 flags)
{
	if (time == nullptr)
		return B_BAD_VALUE;
	// flags count only while the track decodes on the calling thread.
	if (fDecodeAhead)
		return fDecodeAhead->Seek(time);
	return fSource->SeekToTime(time, flags);
}

bigtime_t BMediaTrack::CurrentTime() const
{
	return fDecodeAhead ? fDecodeAhead->CurrentTime() : fSource->CurrentTime();
}

bigtime_t BMediaTrack::Duration() const
{
	return fDecodeAhead ? fDecodeAhead->Duration() : fSource->Duration();
}

status_t BMediaTrack::StartDecodingAhead(const media_raw_audio_format* into, double rate)
{
	// A second call succeeds without looking at its arguments; a new rate goes through
	// SetPlaybackRate.
	if (fDecodeAhead)
		return B_OK;
	// Asked for: a decoder that can deliver it itself does the conversion
	// in its own pass.
	media_format format;
	if (into != nullptr) {
		format.type = B_MEDIA_RAW_AUDIO;
		format.u.raw_audio = *into;
	}
	// Passes the wish in and gets back what the decoder will deliver, which may differ from into.
	// That is why DecodeAhead is given both.
	status_t result = fSource->DecodedFormat(&format);
	if (result != B_OK)
		return result;
	// A zero sample size or channel count leaves frames without a size, and a zero rate leaves
	// them without a duration.
	if (format.type != B_MEDIA_RAW_AUDIO || media_sample_size(format.u.raw_audio.format) == 0 ||
	    format.u.raw_audio.channel_count == 0 || format.u.raw_audio.frame_rate <= 0)
		return B_MEDIA_BAD_FORMAT;
	auto decodeAhead =
	        std::make_unique<quibo::DecodeAhead>(fSource.get(), format.u.raw_audio, into, fBytes);
	// fDecodeAhead is set only after this check, so a failure leaves the track decoding on the
	// calling thread as before.
	if (decodeAhead->InitCheck() != B_OK)
		return decodeAhead->InitCheck();
	fDecodeAhead = std::move(decodeAhead);
	// A stretcher that cannot be made plays the file at its own speed.
	if (rate != 1.0)
		fDecodeAhead->SetStartRate(rate);
	// Comes after the rate is set, so that the first frames decoded are already at that rate.
	fDecodeAhead->Start();
	return B_OK;
}

status_t BMediaTrack::SetPlaybackRate(double rate, bigtime_t* time)
{
	if (!fDecodeAhead || time == nullptr)
		return B_NO_INIT;
	return fDecodeAhead->SetRate(rate, time);
}

double BMediaTrack::PlaybackRate() const
{
	return fDecodeAhead ? fDecodeAhead->Rate() : 1.0;
}

void BMediaTrack::StopDecodingAhead()
{
	if (fDecodeAhead)
		fDecodeAhead->Stop();
}
