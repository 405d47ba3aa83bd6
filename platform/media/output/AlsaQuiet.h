// Keeps libasound's own error lines ("ALSA lib ...") off standard error
// for the rest of the process. A machine without a sound card is normal
// for us: we fall back on the pulse server, the null sink or the software
// mixer, and say so in one line of our own. Any thread; idempotent.
#pragma once

namespace quibo
{

void quiet_alsa_errors();

} // namespace quibo
