// Platform internal: messages between processes of one user.
//
// Each running application listens on a Unix stream socket named after its
// signature in the per-user runtime folder. A connection carries frames:
// a 32-bit little-endian length, a 24-byte frame header (kind, flags,
// status, request id, delivery deadline) and a flattened message. Clients
// keep one pooled connection per signature with a reader thread that hands
// acknowledgements and replies to the waiting senders. Both ends check the
// peer's user id. Every function is thread-safe.
#pragma once

#include "kernel/Errors.h"

#include <memory>
#include <string>
#include <sys/types.h>

class BMessage;
class BMessenger;

namespace quibo {

struct LooperPort;

// Signatures: at most 255 printable characters, compared case-insensitively.
bool valid_signature(const char* signature);
std::string lowered_signature(const char* signature);
// A file name for the signature that cannot leave the folder (no '/',
// no leading '.'), at most 80 characters.
std::string signature_file_name(const char* signature);

// $XDG_RUNTIME_DIR/quibo (or /tmp/quibo-<uid> when unset), created 0700 and
// checked to belong to this user. Senders use the answer of the first check
// of a folder; an application about to listen checks again.
status_t runtime_folder(std::string* path, bool checkAgain = false);
std::string socket_path(const std::string& folder, const char* signature);
std::string lock_path(const std::string& folder, const char* signature);

// B_OK when the peer of a connected Unix socket runs as the expected user;
// the peer's pid goes to *pid.
status_t check_peer(int fd, uid_t expected, pid_t* pid = nullptr);

// Client side. remote_connect tells whether the signature runs (opening the
// pooled connection). remote_send delivers; with reply set it waits for the
// answer, with replyTo set (asynchronous) the answer goes there.
status_t remote_connect(const char* signature, team_id* team);
status_t remote_send(const char* signature, BMessage* message, const BMessenger* replyTo,
	BMessage* reply, bigtime_t deliveryTimeout, bigtime_t replyTimeout);
// Passes a delivered message on to an application, its reply obligation
// included.
status_t remote_forward(const char* signature, BMessage* message);
// Drops the pooled connections (tests, and a process about to exec).
void remote_reset();

// Server side: one per BApplication.
class AppServer {
public:
	AppServer();
	~AppServer();

	// Binds and listens (the caller holds the signature's lock) and posts
	// what arrives into the port.
	status_t Start(const std::string& socketPath, std::shared_ptr<LooperPort> port);
	// Stops listening, ends every connection and removes the socket.
	void Stop();

private:
	struct Private;
	std::unique_ptr<Private> fPrivate;
};

} // namespace quibo
