// Owners of sd-bus handles: each releases its handle exactly once, on every
// path, so a failed set-up never leaks a connection or an object slot.
// Same thread rules as the handle itself: the bus thread only.
#pragma once

#include <memory>
#include <systemd/sd-bus.h>

namespace quibo
{

struct SdBusUnref {
	void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
	void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

using SdBusPtr = std::unique_ptr<sd_bus, SdBusUnref>;
using SdBusSlotPtr = std::unique_ptr<sd_bus_slot, SdBusUnref>;

} // namespace quibo
