// The software mixer: the per-user volume and mute that the audio stream
// applies itself when the system has no mixer we can drive (no PulseAudio
// server, no ALSA "Master" control).
//
// The state lives in a small file of the user's runtime folder, mapped into
// every process that uses it, so another program (the command-line tool)
// can change it. Reads are lock-free and allocate nothing: the audio
// stream's thread calls software_mixer_gains() for every period.
#pragma once

#include "kernel/SupportDefs.h"

namespace quibo
{

// The linear gains to apply to the left and right channel (0 while muted).
// Returns false when the software mixer is not in use; the stream then
// applies nothing. Real-time safe.
bool software_mixer_gains(float gains[2]);

} // namespace quibo
