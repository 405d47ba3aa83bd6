// What the files of MprisBus share: the interfaces' names, the bounded
// waits on the player, how a state becomes the Metadata dictionary, and
// which properties differ between two states. Bus thread only, like the
// class.
#pragma once

#include "MprisTrack.h"
#include "SdBusPtr.h"

#include <string>
#include <vector>

namespace quibo
{

extern const char* const kMprisRootInterface;
extern const char* const kMprisPlayerInterface;

// Bounded waits on the player: a looper that answers in microseconds
// normally, and must never hold the bus thread for long.
inline constexpr bigtime_t kMprisPlayerTimeout = 1000000;
// Position is read often (panels poll it) and has an answer of its own
// when the player does not give one in time: it waits less.
inline constexpr bigtime_t kMprisPositionTimeout = 100000;

class MprisBus;

// The bus of a handler's user data.
inline MprisBus* mpris_bus(void* data)
{
	return static_cast<MprisBus*>(data);
}

int append_string_array(sd_bus_message* reply, const std::vector<std::string>& values);
int append_metadata(sd_bus_message* reply, const MprisSnapshot& snapshot);

bool can_seek(const MprisSnapshot& snapshot);
// The properties whose values differ between two states, null-terminated.
std::vector<const char*> changed_properties(const MprisSnapshot& was, const MprisSnapshot& is);

} // namespace quibo
