// Who is told when the sound output's device goes away while it plays
// (B_MEDIA_OUTPUT_GONE, media/MediaDefs.h): the messengers that
// BMediaRoster::StartWatching registers for it. Thread-safe. A driver tells
// them from its own thread, never waiting for room in a full queue; a
// watcher whose target is gone is dropped.
#pragma once

#include "app/Messenger.h"

namespace quibo
{

status_t watch_output_gone(const BMessenger& target);
// B_BAD_VALUE for one that was not watching.
status_t unwatch_output_gone(const BMessenger& target);
// The driver's thread (not the mix): device names what went.
void tell_output_gone(const char* device);

} // namespace quibo
