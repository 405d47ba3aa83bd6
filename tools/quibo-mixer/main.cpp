// quibo-mixer: shows or changes the system mixer that the platform's media
// roster uses (PulseAudio, ALSA or the software mixer; QUIBO_MIXER forces
// one), with the same one-fiftieth step as the volume keys.

#include "app/ProgramOptions.h"
#include "media/mixer/Mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using quibo::MixerBackend;
using quibo::MixerState;

namespace
{

constexpr float kStep = 1.0f / 50;

const char* const kUsage =
        "usage: quibo-mixer                 show the mixer, volume and mute\n"
        "       quibo-mixer set VOLUME [RIGHT]  set the volume (0 to 1), both or left "
        "and right\n"
        "       quibo-mixer mute on|off|toggle\n"
        "       quibo-mixer up|down         one step (1/50) up or down\n";

int Usage()
{
	fputs(kUsage, stderr);
	return 2;
}

// Writes *value only on success. The end pointer catches text with no number in it ("") and
// trailing characters ("0.5x"). The isfinite test is needed for "nan", which strtof accepts and
// which both range comparisons would let through.
bool ParseVolume(const char* text, float* value)
{
	char* end = nullptr;
	float parsed = strtof(text, &end);
	if (end == text || *end != '\0' || !std::isfinite(parsed) || parsed < 0 || parsed > 1) {
		fprintf(stderr, "quibo-mixer: \"%s\" is not a volume between 0 and 1\n", text);
		return false;
	}
	*value = parsed;
	return true;
}

void Print(const MixerBackend& mixer, const MixerState& state)
{
	printf("mixer: %s\nvolume: %.3f %.3f\nmute: %s\n", mixer.Name(), state.volume[0],
	       state.volume[1], state.muted ? "on" : "off");
}

// Returns the exit code, so that a caller can print and leave in one statement: 1 for a mixer that
// failed, against 2 from Usage() for a wrong command line.
int Fail(const char* what, status_t status)
{
	fprintf(stderr, "quibo-mixer: %s: %s\n", what, status_text(status));
	return 1;
}

} // namespace

int main(int argc, char** argv)
{
	quibo::answer_help_and_version(argc, argv, "quibo-mixer", kUsage);
	quibo::reject_options(argc, argv, "quibo-mixer", kUsage);
	status_t status;
	std::string why;
	auto mixer = quibo::make_system_mixer(nullptr, &status, &why);
	if (mixer == nullptr) {
		// A forced mixer that fails has already said why.
		if (getenv("QUIBO_MIXER") == nullptr)
			fprintf(stderr, "quibo-mixer: no mixer: %s\n", why.c_str());
		return 1;
	}
	MixerState state;
	// Read before the command is looked at, because "up", "down" and "mute toggle" start from the
	// present state.
	if ((status = mixer->GetState(&state)) != B_OK)
		return Fail("cannot read the mixer", status);
	if (argc == 1) {
		Print(*mixer, state);
		return 0;
	}

	const char* command = argv[1];
	if (strcmp(command, "set") == 0 && (argc == 3 || argc == 4)) {
		float volume[2];
		// With one volume, argc is 3 and argv[argc - 1] is argv[2] again, so both channels get the
		// same value. Both are parsed before the mixer is touched: a bad right volume leaves the
		// left one unchanged too.
		if (!ParseVolume(argv[2], &volume[0]) || !ParseVolume(argv[argc - 1], &volume[1]))
			return 2;
		status = mixer->SetVolume(volume);
	} else if ((strcmp(command, "up") == 0 || strcmp(command, "down") == 0) && argc == 2) {
		float step = command[0] == 'u' ? kStep : -kStep;
		float volume[2];
		// Each channel is clamped by itself, so the distance between them can shrink at the ends:
		// 0.99 and 0.50 stepped up give 1.00 and 0.52.
		for (int c = 0; c < 2; c++)
			volume[c] = std::clamp(state.volume[c] + step, 0.0f, 1.0f);
		status = mixer->SetVolume(volume);
	} else if (strcmp(command, "mute") == 0 && argc == 3) {
		bool muted;
		if (strcmp(argv[2], "on") == 0)
			muted = true;
		else if (strcmp(argv[2], "off") == 0)
			muted = false;
		else if (strcmp(argv[2], "toggle") == 0)
			muted = !state.muted;
		else
			return Usage();
		status = mixer->SetMute(muted);
	} else {
		return Usage();
	}
	if (status != B_OK)
		return Fail("cannot change the mixer", status);
	// Read again so that the output shows what the mixer now reports, which need not be exactly
	// what was asked for.
	if ((status = mixer->GetState(&state)) != B_OK)
		return Fail("cannot read the mixer", status);
	Print(*mixer, state);
	return 0;
}
