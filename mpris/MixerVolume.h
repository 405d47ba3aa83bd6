// MixerVolume: the system mixer's master volume and mute as the desktop
// media-player interface sees them: one number from 0 to 1.
//
// Found through the media kit's MixerControls, as the volume window finds
// them. Find() once, then Get/Set from any one thread at a time (the
// parameters themselves are thread-safe).
#pragma once

#include "kernel/Errors.h"
#include "media/MixerControls.h"

class BMessenger;

namespace quibo
{

class MixerVolume
{
public:
	MixerVolume();
	~MixerVolume();

	// Looks the mixer up; B_OK, or why there is none.
	status_t Find();
	bool IsFound() const { return fFound; }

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
	MixerControls fControls;
	// Found, and the volume's range is not empty.
	bool fFound = false;
};

} // namespace quibo
