/*
 * Presents the mixer's two-channel volume and its mute as one fraction from 0 to 1. Find has to
 * succeed first: until then Get returns 0 and Set returns B_NO_INIT.
 */
#include "MixerVolume.h"

#include "media/MediaRoster.h"
#include "media/mixer/ParameterWeb.h"

#include <algorithm>
#include <cmath>

namespace quibo
{

MixerVolume::MixerVolume() = default;

MixerVolume::~MixerVolume() = default;

status_t MixerVolume::Find()
{
	status_t status = fControls.Find();
	if (status != B_OK)
		return status;
	BContinuousParameter* volume = fControls.VolumeParameter();
	// Written as a negation so that a NaN limit is refused as well as an empty range; Get divides
	// by this range.
	if (!(volume->MaxValue() > volume->MinValue()))
		return B_BAD_VALUE;
	fFound = true;
	return B_OK;
}

double MixerVolume::Get() const
{
	if (!fFound)
		return 0;
	int32 muted = 0;
	if (fControls.GetMute(&muted) == B_OK && muted != 0)
		return 0;
	float values[2] = {0, 0};
	if (fControls.GetVolume(values) != B_OK)
		return 0;
	BContinuousParameter* volume = fControls.VolumeParameter();
	double range = double(volume->MaxValue()) - volume->MinValue();
	// For a range of -60 to 0 and channels at -20 and -10, the mean is -15 and the fraction 45 /
	// 60 = 0.75.
	double fraction = ((values[0] + values[1]) * 0.5 - volume->MinValue()) / range;
	return std::clamp(fraction, 0.0, 1.0);
}

status_t MixerVolume::Set(double volume)
{
	if (!fFound)
		return B_NO_INIT;
	if (!std::isfinite(volume))
		return B_BAD_VALUE;
	volume = std::clamp(volume, 0.0, 1.0);
	BContinuousParameter* parameter = fControls.VolumeParameter();
	float value =
	        float(parameter->MinValue() + volume * (parameter->MaxValue() - parameter->MinValue()));
	float values[2] = {value, value};
	status_t status = fControls.SetVolume(values);
	// A volume of 0 leaves the mute as it was. The mute is lifted only after the new volume is
	// set, so the old level is not heard in between.
	if (status != B_OK || volume <= 0)
		return status;
	int32 muted = 0;
	if (fControls.GetMute(&muted) == B_OK && muted != 0)
		status = fControls.SetMute(0);
	return status;
}

status_t MixerVolume::StartWatching(const BMessenger& target)
{
	BMediaRoster* roster = BMediaRoster::CurrentRoster();
	return roster != nullptr ? roster->StartWatching(target) : B_NO_INIT;
}

void MixerVolume::StopWatching(const BMessenger& target)
{
	if (BMediaRoster* roster = BMediaRoster::CurrentRoster())
		roster->StopWatching(target);
}

} // namespace quibo
