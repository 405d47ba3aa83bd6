// MixerBackend: one way of reaching the system mixer (PulseAudio's default
// sink, ALSA's "Master" control, or our software mixer). The roster owns the
// one in use, shared with the parameter webs it hands out.
//
// Values: the volume per channel (left, right) as a fraction of the mixer's
// normal level, 0 to 1; the mute as a flag. Every method is thread-safe.
// The change hook runs on a thread of the backend with the fresh state,
// whenever the mixer may have changed (by this or any other program); the
// roster compares it with the last one and tells its watchers. The hook
// must not call back into the backend.
#pragma once

#include "kernel/Errors.h"

#include <functional>
#include <memory>
#include <string>

namespace quibo
{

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

class MixerBackend
{
public:
	using ChangeHook = std::function<void(const MixerState&)>;

	virtual ~MixerBackend() = default;

	virtual const char* Name() const = 0;
	virtual status_t GetState(MixerState* state) = 0;
	virtual status_t SetVolume(const float volume[2]) = 0;
	virtual status_t SetMute(bool muted) = 0;
};

// Makers, each nullptr when its mixer is not reachable, with *error set and
// *why (when given) a readable reason. The hook may be empty.
using MixerMaker = std::unique_ptr<MixerBackend> (*)(MixerBackend::ChangeHook hook, status_t* error,
                                                     std::string* why);
std::unique_ptr<MixerBackend> make_pulse_mixer(MixerBackend::ChangeHook hook, status_t* error,
                                               std::string* why = nullptr);
std::unique_ptr<MixerBackend> make_alsa_mixer(MixerBackend::ChangeHook hook, status_t* error,
                                              std::string* why = nullptr);
std::unique_ptr<MixerBackend> make_software_mixer(MixerBackend::ChangeHook hook, status_t* error,
                                                  std::string* why = nullptr);

// Starts a backend made by a maker: Start(std::string* why) gives its status.
template <class Backend>
std::unique_ptr<MixerBackend> start_mixer(std::unique_ptr<Backend> backend, status_t* error,
                                          std::string* why)
{
	std::string reason;
	status_t status = backend->Start(&reason);
	if (error != nullptr)
		*error = status;
	if (why != nullptr)
		*why = reason;
	if (status != B_OK)
		return nullptr;
	return backend;
}

// The one QUIBO_MIXER names (pulse, alsa or software), else the first that
// works in that order. When none does, or the forced one fails, *error and
// *why say why (and a forced failure is also said on standard error).
std::unique_ptr<MixerBackend> make_system_mixer(MixerBackend::ChangeHook hook, status_t* error,
                                                std::string* why = nullptr);

// Tests: the backend make_system_mixer (and so the media roster) makes
// instead of the one QUIBO_MIXER or the probing chooses; nullptr restores
// that choice. A factory that returns nullptr sets *error.
void set_mixer_factory_for_testing(MixerMaker factory);

} // namespace quibo
