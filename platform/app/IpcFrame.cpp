// Frames on a stream socket: encoding, writing with a deadline, and the
// incremental reader.
#include "app/IpcFrame.h"

#include "kernel/RealTime.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace quibo
{

namespace
{

// Capacity up to this size stays with a drained reader, so ordinary frames reuse one allocation.
constexpr size_t kKeptCapacity = 256 * 1024;

} // namespace

std::string encode_frame(const FrameHeader& header, const std::string& payload)
{
	std::string frame;
	// The length counts header and payload but not its own 4 bytes: a 10-byte payload gives 34,
	// and 38 bytes go out. Callers bound the payload first, so the cast cannot truncate.
	uint32 length = uint32(kFrameHeaderSize + payload.size());
	frame.reserve(4 + length);
	frame.append(reinterpret_cast<const char*>(&length), 4);
	frame.append(reinterpret_cast<const char*>(&header), kFrameHeaderSize);
	frame.append(payload);
	return frame;
}

status_t write_frame(int fd, const FrameHeader& header, const std::string& payload,
                     bigtime_t deadline, bool* partial)
{
	std::string frame = encode_frame(header, payload);
	size_t done = 0;
	if (partial)
		*partial = false;
	while (done < frame.size()) {
		// The client's descriptor is in blocking mode, so MSG_DONTWAIT is what keeps the deadline
		// in force; MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
		ssize_t sent =
		        send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (sent > 0) {
			done += size_t(sent);
			if (partial)
				*partial = done < frame.size();
			continue;
		}
		if (sent < 0 && errno == EINTR)
			continue;
		if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
			return B_BAD_PORT_ID;
		int wait = -1;
		if (deadline != B_INFINITE_TIMEOUT) {
			bigtime_t left = deadline - real_time();
			if (left <= 0)
				return B_TIMED_OUT;
			// Rounded up to whole milliseconds: 300 microseconds left wait 1 ms, where 0 would
			// make the loop spin until the deadline.
			wait = int((left + 999) / 1000);
		}
		pollfd poller = {fd, POLLOUT, 0};
		if (poll(&poller, 1, wait) < 0 && errno != EINTR)
			return B_BAD_PORT_ID;
	}
	return B_OK;
}

status_t check_peer(int fd, uid_t expected, pid_t* pid)
{
	ucred credentials;
	socklen_t size = sizeof(credentials);
	if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
		return status_from_errno(errno);
	if (pid)
		*pid = credentials.pid;
	return credentials.uid == expected ? B_OK : B_PERMISSION_DENIED;
}

status_t FrameReader::Receive(int fd)
{
	if (fStart > 0 && fStart == fBuffer.size()) {
		fBuffer.clear();
		fStart = 0;
	} else if (fStart > 65536 && fStart * 2 > fBuffer.size()) {
		// Fewer bytes are moved than are discarded: with 70000 of 100000 consumed, 30000 move.
		fBuffer.erase(0, fStart);
		fStart = 0;
	}
	char chunk[16384]; // on the stack of any sending thread: kept small
	for (;;) {
		ssize_t got = recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
		if (got > 0) {
			fBuffer.append(chunk, size_t(got));
			return B_OK;
		}
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			return B_WOULD_BLOCK;
		// End of stream (0 bytes) lands here too, not only errors.
		return B_BAD_PORT_ID;
	}
}

status_t FrameReader::Next(FrameHeader* header, std::string* payload)
{
	size_t have = fBuffer.size() - fStart;
	if (have < 4)
		return B_WOULD_BLOCK;
	uint32 length;
	memcpy(&length, fBuffer.data() + fStart, 4);
	// The lower bound also keeps the payload size computed below from wrapping around.
	if (length < kFrameHeaderSize || length > kMaxFrameSize)
		return B_BAD_DATA;
	if (have < 4 + kFrameHeaderSize)
		return B_WOULD_BLOCK;
	memcpy(header, fBuffer.data() + fStart + 4, kFrameHeaderSize);
	if (header->reserved != 0 || header->kind < kMessage || header->kind > kReply)
		return B_BAD_DATA;
	if (have < 4 + size_t(length))
		return B_WOULD_BLOCK;
	payload->assign(fBuffer.data() + fStart + 4 + kFrameHeaderSize, length - kFrameHeaderSize);
	// Only a complete frame advances fStart, so after B_WOULD_BLOCK the same frame is parsed again
	// from its length.
	fStart += 4 + size_t(length);
	if (fStart == fBuffer.size()) {
		fBuffer.clear();
		fStart = 0;
		if (fBuffer.capacity() > kKeptCapacity)
			fBuffer.shrink_to_fit(); // a large frame leaves no large buffer behind
	}
	return B_OK;
}

} // namespace quibo
