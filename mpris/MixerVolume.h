// MixerVolume: the system mixer's master volume and mute as the desktop
// media-player interface sees them: one number from 0 to 1.
//
// Found the way the volume window finds them: the audio output's parameter
// web, the parameter named "Mixer", then the mute and the volume after it.
// Owns the web. Find() once, then Get/Set from any one thread at a time
// (the parameters themselves are thread-safe).
#pragma once

#include "kernel/Errors.h"

#include <memory>

class BContinuousParameter;
class BDiscreteParameter;
class BMessenger;
class BParameterWeb;

namespace quibo
{

class MixerVolume
{
public:
	MixerVolume();
	~MixerVolume();

	// Looks the mixer up; B_OK, or why there is none.
	status_t Find();
	bool IsFound() const { return fVolume != nullptr; }

	// The mean of the two channels as a fraction of the range; 0 while
	// muted, since that is what the listener hears.
	double Get() const;
	// Sets both channels (clamped to the range); a volume above 0 also
	// lifts the mute, as a desktop's slider expects to be heard.
	status_t Set(double volume);

	// Parameter-change notices (B_MEDIA_PARAMETER_CHANGED) to target.
	status_t StartWatching(const BMessenger& target);
	void StopWatching(const BMessenger& target);

private:
	std::unique_ptr<BParameterWeb> fWeb;
	BDiscreteParameter* fMute = nullptr;
	BContinuousParameter* fVolume = nullptr;
};

} // namespace quibo
