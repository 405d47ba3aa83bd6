/*
 * Picks one backend by three routes, tried in this order: the installed factory, the maker
 * QUIBO_MIXER names, then a walk over the table. The first two are final: when one of them applies
 * and fails, the result is nullptr and no other backend is tried. The caller owns what comes back.
 */
#include "media/mixer/Mixer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quibo
{

namespace
{

struct BackendChoice {
	const char* name;
	MixerMaker make;
};

// Table order is probing order, so the software mixer is tried only after pulse and alsa have both
// failed.
const BackendChoice kBackends[] = {
        {"pulse", make_pulse_mixer},
        {"alsa", make_alsa_mixer},
        {"software", make_software_mixer},
};

} // namespace

namespace
{
std::atomic<MixerMaker> sMixerFactory{nullptr};
} // namespace

void set_mixer_factory_for_testing(MixerMaker factory)
{
	sMixerFactory = factory;
}

// NOLINTBEGIN(performance-unnecessary-value-param): each maker takes its own copy of the hook
std::unique_ptr<MixerBackend> make_system_mixer(MixerBackend::ChangeHook hook, status_t* error,
                                                std::string* why)
// NOLINTEND(performance-unnecessary-value-param)
{
	// Loaded once, so a reset from another thread cannot null the pointer between the test and the
	// call.
	if (MixerMaker factory = sMixerFactory.load()) {
		status_t status = B_ERROR;
		std::string reason;
		auto backend = factory(hook, &status, &reason);
		if (error != nullptr)
			*error = backend ? B_OK : status;
		if (why != nullptr)
			*why = reason;
		return backend;
	}
	status_t status = B_NAME_NOT_FOUND;
	std::string reason;
	const char* forced = getenv("QUIBO_MIXER");
	// An empty QUIBO_MIXER counts as unset and leads to the probing.
	if (forced != nullptr && forced[0] != '\0') {
		for (const BackendChoice& choice : kBackends) {
			if (strcmp(choice.name, forced) != 0)
				continue;
			auto backend = choice.make(hook, &status, &reason);
			if (backend == nullptr) {
				reason = std::string("QUIBO_MIXER=") + forced + ": " + reason;
				fprintf(stderr, "mixer: %s\n", reason.c_str());
			}
			if (error != nullptr)
				*error = backend ? B_OK : status;
			if (why != nullptr)
				*why = reason;
			return backend;
		}
		reason = std::string("QUIBO_MIXER=") + forced + ": unknown mixer (pulse, alsa or software)";
		fprintf(stderr, "mixer: %s\n", reason.c_str());
		if (error != nullptr)
			*error = B_BAD_VALUE;
		if (why != nullptr)
			*why = reason;
		return nullptr;
	}

	std::string reasons;
	for (const BackendChoice& choice : kBackends) {
		// The hook is copied, not moved, because a later maker may still need it.
		auto backend = choice.make(hook, &status, &reason);
		if (backend != nullptr) {
			if (error != nullptr)
				*error = B_OK;
			return backend;
		}
		// Three failures read "pulse: a; alsa: b; software: c", while status keeps only the last
		// maker's code.
		reasons += (reasons.empty() ? "" : "; ") + std::string(choice.name) + ": " + reason;
	}
	if (error != nullptr)
		*error = status;
	if (why != nullptr)
		*why = reasons;
	return nullptr;
}

} // namespace quibo
