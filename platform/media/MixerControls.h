// MixerControls: the system mixer's master mute and volume, found in the
// audio output's parameter web the one way every module finds them: the
// first parameter named "Mixer", then the mute (BDiscreteParameter,
// B_INT32_TYPE, one channel) and the volume (BContinuousParameter,
// B_FLOAT_TYPE, two channels) right after it.
//
// Owns the web the parameters live in. Find() once, on one thread; the
// parameters talk to the mixer itself and are thread-safe, so the reads and
// writes may then come from any thread, one call at a time per object.
#pragma once

#include "kernel/Errors.h"

#include <memory>

class BContinuousParameter;
class BDiscreteParameter;
class BParameterWeb;

namespace quibo
{

class MixerControls
{
public:
	MixerControls();
	~MixerControls();

	// Looks the mixer up through the process's media roster. B_OK; or the
	// status of the step that failed, with *why (when given) saying which:
	// no roster or audio output, no web, B_NAME_NOT_FOUND for no "Mixer",
	// B_BAD_VALUE for a mute or volume not of the shape above.
	status_t Find(const char** why = nullptr);
	bool IsFound() const { return fVolume != nullptr; }

	BDiscreteParameter* MuteParameter() const { return fMute; }
	BContinuousParameter* VolumeParameter() const { return fVolume; }

	// The mute flag, 0 or 1.
	status_t GetMute(int32* muted) const;
	status_t SetMute(int32 muted);
	// Both channels (left, right), in the volume parameter's range. GetVolume
	// fails unless it read both.
	status_t GetVolume(float volume[2]) const;
	status_t SetVolume(const float volume[2]);

	MixerControls(const MixerControls&) = delete;
	MixerControls& operator=(const MixerControls&) = delete;

private:
	std::unique_ptr<BParameterWeb> fWeb;
	BDiscreteParameter* fMute = nullptr;
	BContinuousParameter* fVolume = nullptr;
};

} // namespace quibo
