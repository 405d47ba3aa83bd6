// Platform internal: the frames that carry messages over a connection.
//
// A frame is a 32-bit little-endian length, a 24-byte header (kind, flags,
// status, request id, delivery deadline) and a flattened message. A
// FrameReader belongs to one thread at a time; the free functions are
// thread-safe.
#pragma once

#include "kernel/Errors.h"

#include <mutex>
#include <string>
#include <sys/types.h>

namespace quibo
{

constexpr uint32 kMaxFrameSize = 64u << 20;
constexpr size_t kFrameHeaderSize = 24;

enum FrameKind : uint8 {
	kMessage = 1,    // no answer wanted
	kRequest = 2,    // the sender waits for the reply
	kReplyRoute = 3, // answers go back to a handler of the sender
	kAck = 4,        // delivered (status B_OK) or refused (status)
	kReply = 5,      // the answer, or a status without a message
};
enum : uint8 { kWantAck = 0x01 };

struct FrameHeader {
	uint8 kind = 0;
	uint8 flags = 0;
	uint16 reserved = 0;
	int32 status = B_OK;
	uint64 id = 0;
	int64 deadline = B_INFINITE_TIMEOUT;
};
static_assert(sizeof(FrameHeader) == kFrameHeaderSize);

// The bytes of one frame, length first.
std::string encode_frame(const FrameHeader& header, const std::string& payload);

// Writes the whole frame before the real-time deadline on a socket that
// nobody else writes to meanwhile. *partial tells whether some of it went
// out, which leaves the stream unusable.
status_t write_frame(int fd, const FrameHeader& header, const std::string& payload,
                     bigtime_t deadline, bool* partial = nullptr);

// B_OK when the peer of a connected Unix socket runs as the expected user;
// the peer's pid goes to *pid.
status_t check_peer(int fd, uid_t expected, pid_t* pid = nullptr);

// Cuts frames out of the bytes that arrived on one connection. The buffer
// holds what was received, never more: a length that announces a large
// frame costs nothing until its bytes come.
class FrameReader
{
public:
	// Receives what the socket has without waiting. B_OK when bytes came,
	// B_WOULD_BLOCK when none were there, B_BAD_PORT_ID when the
	// connection ended.
	status_t Receive(int fd);
	// The next complete frame: B_OK, B_WOULD_BLOCK while its bytes are
	// still on the way, B_BAD_DATA for bytes no peer of ours sends (this
	// shows as soon as the header is in).
	status_t Next(FrameHeader* header, std::string* payload);

	// Bytes of a next frame are already here.
	bool HasData() const { return fBuffer.size() > fStart; }
	size_t BufferedSize() const { return fBuffer.size() - fStart; }

private:
	std::string fBuffer;
	size_t fStart = 0;
};

} // namespace quibo
