#include "MixerVolume.h"

#include "media/MediaRoster.h"
#include "media/ParameterWeb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quibo
{

MixerVolume::MixerVolume() = default;

MixerVolume::~MixerVolume() = default;

status_t MixerVolume::Find()
{
	status_t status = B_OK;
	BMediaRoster* roster = BMediaRoster::Roster(&status);
	if (roster == nullptr)
		return status != B_OK ? status : B_ERROR;
	media_node node;
	status = roster->GetAudioOutput(&node);
	if (status != B_OK)
		return status;
	BParameterWeb* web = nullptr;
	status = roster->GetParameterWebFor(node, &web);
	if (status != B_OK)
		return status;
	fWeb.reset(web);

	for (int32 i = 0; i + 2 < fWeb->CountParameters(); i++) {
		if (strcmp(fWeb->ParameterAt(i)->Name(), "Mixer") != 0)
			continue;
		auto* mute = dynamic_cast<BDiscreteParameter*>(fWeb->ParameterAt(i + 1));
		auto* volume = dynamic_cast<BContinuousParameter*>(fWeb->ParameterAt(i + 2));
		if (mute == nullptr || volume == nullptr || mute->ValueType() != B_INT32_TYPE ||
		    volume->ValueType() != B_FLOAT_TYPE || mute->CountChannels() != 1 ||
		    volume->CountChannels() != 2 || !(volume->MaxValue() > volume->MinValue()))
			return B_BAD_VALUE;
		fMute = mute;
		fVolume = volume;
		return B_OK;
	}
	return B_NAME_NOT_FOUND;
}

double MixerVolume::Get() const
{
	if (fVolume == nullptr)
		return 0;
	int32 muted = 0;
	size_t size = sizeof(muted);
	if (fMute->GetValue(&muted, &size, nullptr) == B_OK && muted != 0)
		return 0;
	float values[2] = {0, 0};
	size = sizeof(values);
	if (fVolume->GetValue(values, &size, nullptr) != B_OK || size != sizeof(values))
		return 0;
	double range = double(fVolume->MaxValue()) - fVolume->MinValue();
	double fraction = ((values[0] + values[1]) * 0.5 - fVolume->MinValue()) / range;
	return std::clamp(fraction, 0.0, 1.0);
}

status_t MixerVolume::Set(double volume)
{
	if (fVolume == nullptr)
		return B_NO_INIT;
	if (!std::isfinite(volume))
		return B_BAD_VALUE;
	volume = std::clamp(volume, 0.0, 1.0);
	float value = float(fVolume->MinValue() + volume * (fVolume->MaxValue() - fVolume->MinValue()));
	float values[2] = {value, value};
	status_t status = fVolume->SetValue(values, sizeof(values), 0);
	if (status != B_OK || volume <= 0)
		return status;
	int32 muted = 0;
	size_t size = sizeof(muted);
	if (fMute->GetValue(&muted, &size, nullptr) == B_OK && muted != 0) {
		muted = 0;
		status = fMute->SetValue(&muted, sizeof(muted), 0);
	}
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
