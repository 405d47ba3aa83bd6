// The sound output's way out through SDL2 (ALSA, PipeWire, JACK, ...), when
// no pulse server takes the stream: float stereo at the rate the device
// gives, mixed on SDL's own audio thread. Without SDL_AUDIODRIVER set by the
// user, PipeWire's own driver is tried before SDL's usual order, so a
// PipeWire desktop without the pulse server is not played through ALSA.
// Owned by AudioOutput; opened once on the thread that makes the output.
#pragma once

#include "media/output/AudioOutput.h"

#include <memory>
#include <string>

namespace quibo
{

// Null, with the reason appended to *why, when no device opens; else the
// device's rate and period are in *frameRate and *periodFrames and the
// output's sink is named "sdl:<driver>".
std::unique_ptr<AudioDriver> open_sdl_driver(AudioOutput& output, int32 wantedPeriod,
                                             float* frameRate, int32* periodFrames,
                                             std::string* why);

} // namespace quibo
