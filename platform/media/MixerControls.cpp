/*
 * Finds the master mute and volume in the roster's parameter web, then reads and sets them. Find()
 * goes from roster to node to web, checks the shape of both parameters and stores pointers to
 * them. The getters and setters use those pointers and return B_NO_INIT while they are unset. The
 * parameters live in fWeb, so the pointers are good only as long as it is.
 */
#include "media/MixerControls.h"

#include "media/MediaRoster.h"
#include "media/mixer/ParameterWeb.h"

#include <cstring>

namespace quibo
{

MixerControls::MixerControls() = default;

MixerControls::~MixerControls() = default;

status_t MixerControls::Find(const char** why)
{
	const char* unused = nullptr;
	// Refers to the caller's pointer or to a local one, so the steps below can set it without
	// asking. Success leaves *why untouched.
	const char*& reason = why != nullptr ? *why : unused;
	status_t status = B_OK;
	BMediaRoster* roster = BMediaRoster::Roster(&status);
	media_node node;
	if (roster == nullptr || (status = roster->GetAudioOutput(&node)) != B_OK) {
		reason = "Unable to get audio output";
		// A missing roster may come with B_OK, which must not be returned as success.
		return status != B_OK ? status : B_ERROR;
	}
	BParameterWeb* web = nullptr;
	status = roster->GetParameterWebFor(node, &web);
	if (status != B_OK || web == nullptr) {
		reason = "Unable to get parameter web";
		return status != B_OK ? status : B_ERROR;
	}
	// Owned from here on, so the early returns below do not leak it.
	fWeb.reset(web);

	int32 mixer = -1;
	for (int32 i = 0; i < web->CountParameters(); i++) {
		BParameter* parameter = web->ParameterAt(i);
		if (parameter != nullptr && strcmp(parameter->Name(), "Mixer") == 0) {
			mixer = i;
			break;
		}
	}
	if (mixer < 0) {
		reason = "Did not find system mixer";
		return B_NAME_NOT_FOUND;
	}
	// In the web the roster builds, "Mixer" is at index 0, the mute at 1 and the volume at 2. The
	// cast gives nullptr for a parameter of another type.
	auto* mute = dynamic_cast<BDiscreteParameter*>(web->ParameterAt(mixer + 1));
	auto* volume = dynamic_cast<BContinuousParameter*>(web->ParameterAt(mixer + 2));
	if (mute == nullptr)
		reason = "Unable to get mute parameter";
	else if (volume == nullptr)
		reason = "Unable to get volume parameter";
	else if (mute->ValueType() != B_INT32_TYPE)
		reason = "Unsupported value type for mute parameter";
	else if (volume->ValueType() != B_FLOAT_TYPE)
		reason = "Unsupported value type for volume parameter";
	else if (volume->CountChannels() != 2 || mute->CountChannels() != 1)
		reason = "Unsupported number of channels";
	else {
		// Both are set together, after every check, so IsFound can test fVolume alone.
		fMute = mute;
		fVolume = volume;
		return B_OK;
	}
	return B_BAD_VALUE;
}

status_t MixerControls::GetMute(int32* muted) const
{
	if (fMute == nullptr)
		return B_NO_INIT;
	size_t size = sizeof(*muted);
	return fMute->GetValue(muted, &size, nullptr);
}

status_t MixerControls::SetMute(int32 muted)
{
	return fMute != nullptr ? fMute->SetValue(&muted, sizeof(muted), 0) : B_NO_INIT;
}

status_t MixerControls::GetVolume(float volume[2]) const
{
	if (fVolume == nullptr)
		return B_NO_INIT;
	size_t size = 2 * sizeof(float);
	status_t status = fVolume->GetValue(volume, &size, nullptr);
	// GetValue has put the bytes it read into size: one channel would give 4 instead of 8 and
	// leave volume[1] unset.
	if (status == B_OK && size != 2 * sizeof(float))
		return B_BAD_VALUE;
	return status;
}

status_t MixerControls::SetVolume(const float volume[2])
{
	return fVolume != nullptr ? fVolume->SetValue(volume, 2 * sizeof(float), 0) : B_NO_INIT;
}

} // namespace quibo
