#include "media/output/AlsaQuiet.h"

#include <alsa/asoundlib.h>
#include <mutex>

namespace quibo
{

namespace
{

void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

} // namespace

void quiet_alsa_errors()
{
	// SDL loads the same libasound, so its ALSA driver is kept quiet too.
	static std::once_flag once;
	std::call_once(once, [] { snd_lib_error_set_handler(ignore_alsa_error); });
}

} // namespace quibo
