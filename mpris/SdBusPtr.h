// Owners of sd-bus handles: each releases its handle exactly once, on every
// path, so a failed set-up never leaks a connection, slot or message.
// Same thread rules as the handle itself: the bus thread only.
#pragma once

#include <memory>
#include <systemd/sd-bus.h>

namespace quibo
{

struct SdBusUnref {
	void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
	void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
	void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

using SdBusPtr = std::unique_ptr<sd_bus, SdBusUnref>;
using SdBusSlotPtr = std::unique_ptr<sd_bus_slot, SdBusUnref>;
using SdBusMessagePtr = std::unique_ptr<sd_bus_message, SdBusUnref>;

// An sd_bus_error that is freed when it goes out of scope.
struct SdBusError {
	sd_bus_error error = SD_BUS_ERROR_NULL;
	~SdBusError() { sd_bus_error_free(&error); }
	sd_bus_error* operator&() { return &error; }
};

} // namespace quibo
