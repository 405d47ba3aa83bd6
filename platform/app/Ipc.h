// Platform internal: messages between processes of one user.
//
// Each running application listens on a Unix stream socket named after its
// signature in the per-user runtime folder (kernel/RuntimeFolder.h). A
// connection carries frames (app/IpcFrame.h). Clients keep one pooled
// connection per signature; the threads that wait for an answer read it
// for every waiter, and a helper thread reads only while routed replies are
// outstanding. The listening side has one I/O thread for all its
// connections: it reads frames as their bytes arrive, posts the messages
// into the application's port and writes the queued answers, so a looper
// never writes to a socket and a peer that stops reading only loses its
// own connection. Both ends check the peer's user id. Every function is
// thread-safe.
#pragma once

#include "app/IpcFrame.h"
#include "kernel/Errors.h"
#include "kernel/RuntimeFolder.h"

#include <memory>
#include <string>
#include <sys/types.h>

class BMessage;
class BMessenger;

namespace quibo
{

struct LooperPort;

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

// Limits of the listening side, per process.
constexpr int32 kMaxConnections = 256;
// Answers queued for a peer that does not read them.
constexpr size_t kMaxQueuedBytes = 1u << 20;
constexpr size_t kMaxQueuedFrames = 256;

// Server side: one per BApplication.
class AppServer
{
public:
	AppServer();
	~AppServer();

	// Binds and listens (the caller holds the signature's lock) and posts
	// what arrives into the port.
	status_t Start(const std::string& socketPath, std::shared_ptr<LooperPort> port);
	// Stops listening, ends every connection and removes the socket.
	void Stop();

	struct Core; // the I/O thread and its connections (IpcServer.cpp)

private:
	std::shared_ptr<Core> fCore;
};

} // namespace quibo
