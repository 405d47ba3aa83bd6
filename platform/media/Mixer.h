// MixerBackend: one way of reaching the system mixer (PulseAudio's default
// sink, ALSA's "Master" control, or our software mixer). The roster owns the
// one in use, shared with the parameter webs it hands out.
//
// Values: the volume per channel (left, right) as a fraction of the mixer's
// normal level, 0 to 1; the mute as a flag. Every method is thread-safe.
// The change hook runs on a thread of the backend, whenever the mixer's
// state may have changed (by this or any other program); the roster
// compares the state and tells its watchers.
#pragma once

#include "kernel/Errors.h"

#include <functional>
#include <memory>

namespace quibo {

// Ids of the mixer web's parameters.
enum : int32 {
	kMixerParameterID = 1,
	kMuteParameterID = 2,
	kVolumeParameterID = 3,
};

struct MixerState {
	float volume[2] = {0, 0};
	bool muted = false;

	bool operator==(const MixerState&) const = default;
};

class MixerBackend {
public:
	using ChangeHook = std::function<void()>;

	virtual ~MixerBackend() = default;

	virtual const char* Name() const = 0;
	virtual status_t GetState(MixerState* state) = 0;
	virtual status_t SetVolume(const float volume[2]) = 0;
	virtual status_t SetMute(bool muted) = 0;

	// Set once, right after the backend is made. The hook may call GetState.
	virtual void SetChangeHook(ChangeHook hook) = 0;
};

// Makers, each nullptr (with *error set) when its mixer is not reachable.
std::unique_ptr<MixerBackend> make_pulse_mixer(status_t* error);
std::unique_ptr<MixerBackend> make_alsa_mixer(status_t* error);
std::unique_ptr<MixerBackend> make_software_mixer(status_t* error);

// The first that works, or the one QUIBO_MIXER names. *error says why none.
std::unique_ptr<MixerBackend> make_system_mixer(status_t* error);

} // namespace quibo
