#include "media/MediaTrack.h"

#include "media/MediaExtractor.h"

const media_raw_audio_format media_raw_audio_format::wildcard{};

BMediaTrack::BMediaTrack(std::unique_ptr<quibo::TrackSource> source) : fSource(std::move(source)) {}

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
	return fSource->DecodedFormat(format);
}

status_t BMediaTrack::ReadFrames(void* buffer, int64* frames, media_header* header)
{
	if (buffer == nullptr || frames == nullptr)
		return B_BAD_VALUE;
	return fSource->ReadFrames(buffer, frames, header);
}

status_t BMediaTrack::SeekToTime(bigtime_t* time, int32 flags)
{
	if (time == nullptr)
		return B_BAD_VALUE;
	return fSource->SeekToTime(time, flags);
}

bigtime_t BMediaTrack::CurrentTime() const
{
	return fSource->CurrentTime();
}

bigtime_t BMediaTrack::Duration() const
{
	return fSource->Duration();
}
