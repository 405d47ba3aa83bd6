/*
 * Forwards frames to a filter made by the media add-on, which is looked up at the first rate other
 * than 1. SetRate replaces the filter, so Push, End and Pull work only after it has made one.
 */
#include "media/TimeStretch.h"

#include "media/MediaAddOn.h"

#include <algorithm>
#include <cmath>

namespace quibo
{

TimeStretch::TimeStretch(const media_raw_audio_format& format) : fFormat(format) {}

TimeStretch::~TimeStretch()
{
	Free();
}

void TimeStretch::Free()
{
	if (fStretch != nullptr)
		fAddOn->deleteTimeStretch(fStretch);
	fStretch = nullptr;
}

status_t TimeStretch::SetRate(double rate)
{
	// Written as a negation so that NaN is refused too.
	if (!(rate >= kMinimumRate && rate <= kMaximumRate))
		return B_BAD_VALUE;
	Free();
	fRate = rate;
	if (rate == 1.0)
		return B_OK;
	if (fAddOn == nullptr)
		fAddOn = media_addon_for("play at another speed");
	if (fAddOn != nullptr)
		fStretch = fAddOn->makeTimeStretch(rate, int32(fFormat.frame_rate), fFormat.channel_count,
		                                   fFormat.format);
	if (fStretch == nullptr) {
		// Back to 1, so that Rate() agrees with the missing filter.
		fRate = 1;
		return fAddOn == nullptr ? status_t(B_MEDIA_NO_HANDLER) : status_t(B_NO_MEMORY);
	}
	return B_OK;
}

void TimeStretch::Reset()
{
	// The new filter starts empty.
	if (fStretch != nullptr)
		SetRate(fRate);
}

status_t TimeStretch::Push(const void* frames, int32 count)
{
	if (fStretch == nullptr)
		return B_NO_INIT;
	return fAddOn->pushTimeStretch(fStretch, frames, count);
}

status_t TimeStretch::End()
{
	if (fStretch == nullptr)
		return B_NO_INIT;
	return fAddOn->pushTimeStretch(fStretch, nullptr, 0);
}

int32 TimeStretch::Pull(void* frames, int32 capacity)
{
	if (fStretch == nullptr)
		return B_NO_INIT;
	return fAddOn->pullTimeStretch(fStretch, frames, capacity);
}

// From 1.25, faster gives 12 + 1 tenths (1.3) and slower 13 - 1 (1.2); the 1e-6 keeps rounding
// errors from repeating or skipping a tenth.
double step_rate(double rate, bool faster)
{
	// A rate between the tenths (one the desktop set) goes to the next
	// tenth that way.
	double tenths = faster ? std::floor(rate * 10 + 1e-6) + 1 : std::ceil(rate * 10 - 1e-6) - 1;
	return std::clamp(tenths / 10, kMinimumRate, kMaximumRate);
}

} // namespace quibo
