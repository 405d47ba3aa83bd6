// media_node: the handle of a node of the media services, as the media
// roster hands it out. A plain value; it names the node, it does not own it.
// The only node this platform offers is the system's audio output (the
// mixer), so a node is little more than an id.
#pragma once

#include "kernel/SupportDefs.h"

using media_node_id = int32;

// Kinds of node (bit set).
enum : uint32 {
	B_BUFFER_PRODUCER = 0x1,
	B_BUFFER_CONSUMER = 0x2,
	B_CONTROLLABLE = 0x20,
	B_SYSTEM_MIXER = 0x8000,
};

struct media_node {
	media_node_id node = -1;
	port_id port = -1;
	uint32 kind = 0;

	bool operator==(const media_node& other) const { return node == other.node; }
	bool operator!=(const media_node& other) const { return node != other.node; }
	static const media_node null;
};
