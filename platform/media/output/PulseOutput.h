// The sound output's way to the sound server (PulseAudio, or PipeWire's
// pulse server) through libpulse: one playback stream for the process,
// stereo at the default sink's own rate and in its sample format (16-bit
// for a 16-bit sink, else float), written about 400 ms ahead and refilled
// in pieces of 150 ms; whatever the listener must hear at once (a start, a
// stop, a pause) rewrites the queue in place from the play point. Named for
// the desktop's sound settings as the player (role "music"), run by a
// mainloop on a thread of its own that mixes each request of the server.
// The stream is corked while no input runs, so the thread then sleeps. A
// server is never started for us. Owned by AudioOutput; should the server
// go away, the thread goes on as the real-time null sink.
#pragma once

#include "media/output/AudioOutput.h"

#include <memory>
#include <string>

namespace quibo
{

// Null, with the reason in *error, when no server takes the stream; else
// *frameRate is the stream's rate.
std::unique_ptr<AudioDriver> open_pulse_driver(AudioOutput& output, int32 periodFrames,
                                               float* frameRate, std::string* error);

} // namespace quibo
