// The client side of messages between applications: one pooled connection
// per signature, read by the threads that wait on it. Only messages for
// another process come here: a messenger for this process's own
// application delivers to its looper itself (Messenger.cpp).
#include "app/Ipc.h"
#include "app/IpcFrame.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "app/ReplyTarget.h"
#include "kernel/Mutex.h"
#include "kernel/OS.h"
#include "kernel/RealTime.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quibo
{

namespace
{

constexpr bigtime_t kReplySpin = 50;

std::shared_ptr<ReplyTarget> NoTarget()
{
	return nullptr;
}

// #pragma mark - client

// Guarded by its connection's lock.
struct Pending {
	bool acked = false;
	bool finished = false; // replied, or failed with status
	status_t status = B_OK;
	BMessage reply;
	// Answers go here instead of to a waiting thread (routed and forwarded
	// messages).
	std::shared_ptr<ReplyTarget> relay;
};

// A pooled connection has no reader thread of its own: a thread that waits
// for an answer reads the socket for every waiter while no other one does
// (so a reply wakes its sender directly), and a helper thread reads only
// while routed replies are outstanding.
struct ClientConnection {
	~ClientConnection()
	{
		if (fd >= 0)
			close(fd);
	}

	// Fails every waiter; the pool opens a new connection on the next send.
	void Break() EXCLUDES(lock)
	{
		std::map<uint64, std::shared_ptr<Pending>> failed;
		{
			quibo::MutexLock guard(lock);
			if (broken)
				return;
			broken = true;
			failed.swap(pending);
			for (auto& [id, entry] : failed) {
				entry->finished = true;
				entry->status = B_BAD_PORT_ID;
			}
			changed.notify_all();
		}
		shutdown(fd, SHUT_RDWR);
		for (auto& [id, entry] : failed) {
			if (entry->relay)
				entry->relay->Abandon();
		}
	}

	bool HasRelays() const REQUIRES(lock)
	{
		for (auto& [id, entry] : pending) {
			if (entry->relay)
				return true;
		}
		return false;
	}

	int fd = -1;
	pid_t pid = -1;
	std::string path;
	quibo::Mutex writeLock; // one frame at a time on fd
	quibo::Mutex lock;
	std::condition_variable changed;
	bool broken GUARDED_BY(lock) = false;
	bool reading GUARDED_BY(lock) = false;
	bool relayReader GUARDED_BY(lock) = false;
	FrameReader reader; // used by the thread that has `reading`
	uint64 nextId GUARDED_BY(lock) = 1;
	std::map<uint64, std::shared_ptr<Pending>> pending GUARDED_BY(lock);
};

struct Pool {
	quibo::Mutex lock;
	std::map<std::string, std::shared_ptr<ClientConnection>> connections GUARDED_BY(lock);
};

Pool& ThePool()
{
	static Pool* pool = new Pool; // helper threads may outlive static destruction
	return *pool;
}

void ForgetConnection(const std::shared_ptr<ClientConnection>& connection)
{
	Pool& pool = ThePool();
	quibo::MutexLock guard(pool.lock);
	auto it = pool.connections.find(connection->path);
	if (it != pool.connections.end() && it->second == connection)
		pool.connections.erase(it);
}

// Hands one frame from the server to its waiter or relay. False for a frame
// no server of ours sends.
bool HandleFrame(ClientConnection& connection, const FrameHeader& header,
                 const std::string& payload)
{
	if (header.kind != kAck && header.kind != kReply)
		return false;
	BMessage reply;
	if (!payload.empty() && reply.Unflatten(payload.data(), payload.size()) != B_OK)
		return false;
	std::shared_ptr<Pending> entry;
	{
		quibo::MutexLock guard(connection.lock);
		auto it = connection.pending.find(header.id);
		if (it == connection.pending.end())
			return true; // its sender gave up
		entry = it->second;
		if (header.kind == kAck && header.status == B_OK) {
			entry->acked = true;
			connection.changed.notify_all();
			return true;
		}
		connection.pending.erase(it);
		entry->finished = true;
		entry->status = header.status;
		if (!entry->relay) {
			// NOLINTNEXTLINE(performance-move-const-arg): BMessage has no move assignment yet
			entry->reply = std::move(reply);
			connection.changed.notify_all();
			return true;
		}
	}
	if (header.kind == kReply && header.status == B_OK)
		entry->relay->Reply(&reply, B_INFINITE_TIMEOUT);
	else
		entry->relay->Abandon();
	return true;
}

// Reads and hands on one frame, waiting for it up to the real-time deadline.
status_t ReadOne(ClientConnection& connection, bigtime_t deadline)
{
	// A local peer answers within tens of microseconds; asking the socket
	// that long before sleeping spares the waiter a wake-up.
	bigtime_t spinEnd = std::min(real_time() + kReplySpin, deadline);
	for (;;) {
		FrameHeader header;
		std::string payload;
		status_t status = connection.reader.Next(&header, &payload);
		if (status == B_OK)
			return HandleFrame(connection, header, payload) ? B_OK : B_BAD_DATA;
		if (status != B_WOULD_BLOCK)
			return status;
		status = connection.reader.Receive(connection.fd);
		if (status == B_OK)
			continue;
		if (status != B_WOULD_BLOCK)
			return status;
		if (real_time() < spinEnd)
			continue;
		int wait = -1;
		if (deadline != B_INFINITE_TIMEOUT) {
			bigtime_t left = deadline - real_time();
			if (left <= 0)
				return B_TIMED_OUT;
			wait = int((left + 999) / 1000);
		}
		pollfd poller = {connection.fd, POLLIN, 0};
		int ready = poll(&poller, 1, wait);
		if (ready == 0)
			return B_TIMED_OUT;
		if (ready < 0 && errno != EINTR)
			return B_BAD_PORT_ID;
	}
}

// Waits until done() holds (it is called with the connection locked) or the
// real-time deadline passes, reading for everyone while nobody else reads.
bool WaitFor(const std::shared_ptr<ClientConnection>& connection, const std::function<bool()>& done,
             bigtime_t deadline) EXCLUDES(connection->lock)
{
	quibo::MutexLock guard(connection->lock);
	while (!done()) {
		if (connection->broken)
			return true;
		if (deadline != B_INFINITE_TIMEOUT && real_time() >= deadline)
			return false;
		if (connection->reading) {
			if (deadline == B_INFINITE_TIMEOUT)
				guard.Wait(connection->changed);
			else
				guard.WaitFor(connection->changed, std::chrono::microseconds(std::max<bigtime_t>(
				                                           deadline - real_time(), 0)));
			continue;
		}
		connection->reading = true;
		guard.Unlock();
		status_t status = ReadOne(*connection, deadline);
		if (status == B_BAD_PORT_ID || status == B_BAD_DATA) {
			connection->Break();
			ForgetConnection(connection);
		}
		guard.Lock();
		connection->reading = false;
		connection->changed.notify_all();
	}
	return true;
}

void EnsureRelayReader(const std::shared_ptr<ClientConnection>& connection)
{
	{
		quibo::MutexLock guard(connection->lock);
		if (connection->relayReader)
			return;
		connection->relayReader = true;
	}
	auto loop = [connection] {
		WaitFor(
		        connection, [&]() REQUIRES(connection->lock) { return !connection->HasRelays(); },
		        B_INFINITE_TIMEOUT);
		quibo::MutexLock guard(connection->lock);
		connection->relayReader = false;
	};
	try {
		std::thread(loop).detach();
	} catch (...) {
		quibo::MutexLock guard(connection->lock);
		connection->relayReader = false;
	}
}

bool StillConnected(ClientConnection& connection)
{
	pollfd poller = {connection.fd, POLLRDHUP, 0};
	if (poll(&poller, 1, 0) > 0 && (poller.revents & (POLLRDHUP | POLLHUP | POLLERR)))
		return false;
	quibo::MutexLock guard(connection.lock);
	return !connection.broken;
}

status_t OpenConnection(const std::string& path, std::shared_ptr<ClientConnection>* out)
{
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	if (path.size() >= sizeof(address.sun_path))
		return B_NAME_TOO_LONG;
	memcpy(address.sun_path, path.c_str(), path.size() + 1);
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0)
		return status_from_errno(errno);
	auto connection = std::make_shared<ClientConnection>();
	connection->fd = fd;
	connection->path = path;
	// A listener whose backlog is full refuses a non-blocking connect for a
	// moment; a crashed one's socket refuses it for good.
	for (int attempt = 0;; attempt++) {
		if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
			break;
		if (errno == EINTR)
			continue;
		if (errno == EAGAIN && attempt < 500) {
			snooze(2000);
			continue;
		}
		return B_BAD_PORT_ID;
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	status_t status = check_peer(fd, geteuid(), &connection->pid);
	if (status != B_OK)
		return status;
	*out = connection;
	return B_OK;
}

status_t GetConnection(const char* signature, std::shared_ptr<ClientConnection>* out)
{
	std::string folder;
	status_t status = runtime_folder(&folder);
	if (status != B_OK)
		return B_BAD_PORT_ID;
	std::string path = socket_path(folder, signature);
	Pool& pool = ThePool();
	quibo::MutexLock guard(pool.lock);
	auto it = pool.connections.find(path);
	if (it != pool.connections.end()) {
		if (StillConnected(*it->second)) {
			*out = it->second;
			return B_OK;
		}
		it->second->Break();
		pool.connections.erase(it);
	}
	std::shared_ptr<ClientConnection> connection;
	status = OpenConnection(path, &connection);
	if (status != B_OK)
		return status == B_PERMISSION_DENIED ? B_PERMISSION_DENIED : B_BAD_PORT_ID;
	pool.connections[path] = connection;
	*out = connection;
	return B_OK;
}

void Forget(ClientConnection& connection, uint64 id)
{
	quibo::MutexLock guard(connection.lock);
	connection.pending.erase(id);
}

// One attempt over one connection. *retry is set when nothing was sent
// because the connection had just died.
// NOLINTBEGIN(performance-unnecessary-value-param): the relay is shared with the pending entry
status_t SendOver(const std::shared_ptr<ClientConnection>& connection, uint8 kind,
                  const std::string& payload, std::shared_ptr<ReplyTarget> relay, BMessage* reply,
                  bigtime_t deliveryTimeout, bigtime_t replyTimeout, bool* retry)
// NOLINTEND(performance-unnecessary-value-param)
{
	*retry = false;
	bigtime_t deliveryDeadline = deadline_after(deliveryTimeout);
	FrameHeader header;
	header.kind = kind;
	header.deadline = deliveryDeadline;
	bool wantAck = deliveryTimeout != B_INFINITE_TIMEOUT;
	if (wantAck)
		header.flags |= kWantAck;
	bool tracked = wantAck || kind != kMessage;

	auto entry = std::make_shared<Pending>();
	entry->relay = relay;
	{
		quibo::MutexLock guard(connection->lock);
		if (connection->broken) {
			*retry = true;
			return B_BAD_PORT_ID;
		}
		header.id = connection->nextId++;
		if (tracked)
			connection->pending[header.id] = entry;
	}
	bool partial = false;
	status_t status;
	{
		quibo::MutexLock writing(connection->writeLock);
		status = write_frame(connection->fd, header, payload, deliveryDeadline, &partial);
	}
	if (status != B_OK) {
		Forget(*connection, header.id);
		if (partial)
			connection->Break();
		else if (status == B_BAD_PORT_ID)
			*retry = true;
		return status;
	}
	if (wantAck) {
		// A frozen peer never acknowledges; its deadline in the frame makes
		// it drop the message when it wakes up late.
		if (!WaitFor(
		            connection, [&] { return entry->finished || entry->acked; },
		            deliveryDeadline)) {
			Forget(*connection, header.id);
			return B_TIMED_OUT;
		}
		quibo::MutexLock guard(connection->lock);
		if (entry->finished && entry->status != B_OK)
			return entry->status;
		if (kind == kMessage)
			connection->pending.erase(header.id);
	}
	if (relay) {
		EnsureRelayReader(connection);
		return B_OK;
	}
	if (kind != kRequest)
		return B_OK;
	if (!WaitFor(
	            connection, [&] { return entry->finished; }, deadline_after(replyTimeout))) {
		Forget(*connection, header.id);
		return B_TIMED_OUT;
	}
	quibo::MutexLock guard(connection->lock);
	if (entry->status != B_OK)
		return entry->status;
	// NOLINTNEXTLINE(performance-move-const-arg): BMessage has no move assignment yet
	*reply = std::move(entry->reply);
	reply->_SetIsReply(true);
	return B_OK;
}

// NOLINTBEGIN(performance-unnecessary-value-param): the relay is shared with the pending entry
status_t SendRemote(const char* signature, uint8 kind, const BMessage* message,
                    std::shared_ptr<ReplyTarget> relay, BMessage* reply, bigtime_t deliveryTimeout,
                    bigtime_t replyTimeout)
// NOLINTEND(performance-unnecessary-value-param)
{
	if (!valid_signature(signature))
		return B_BAD_VALUE;
	std::string payload;
	status_t status = message->Flatten(&payload);
	if (status != B_OK)
		return status;
	if (payload.size() > kMaxFrameSize - kFrameHeaderSize)
		return B_NO_MEMORY;
	for (int attempt = 0; attempt < 2; attempt++) {
		std::shared_ptr<ClientConnection> connection;
		status = GetConnection(signature, &connection);
		if (status != B_OK)
			break;
		bool retry;
		status = SendOver(connection, kind, payload, relay, reply, deliveryTimeout, replyTimeout,
		                  &retry);
		if (!retry)
			break;
		connection->Break();
		ForgetConnection(connection);
	}
	if (status != B_OK && relay)
		relay->Abandon();
	return status;
}

} // namespace

// #pragma mark - client entry points

status_t remote_connect(const char* signature, team_id* team)
{
	if (!valid_signature(signature))
		return B_BAD_VALUE;
	std::shared_ptr<ClientConnection> connection;
	status_t status = GetConnection(signature, &connection);
	if (status == B_OK && team)
		*team = connection->pid;
	return status;
}

status_t remote_send(const char* signature, BMessage* message, const BMessenger* replyTo,
                     BMessage* reply, bigtime_t deliveryTimeout, bigtime_t replyTimeout)
{
	if (reply)
		return SendRemote(signature, kRequest, message, NoTarget(), reply, deliveryTimeout,
		                  replyTimeout);
	if (replyTo) {
		// The answer is routed back to the local handler.
		class Route : public ReplyTarget
		{
		public:
			explicit Route(const BMessenger& target) : fTarget(target) {}
			bool IsWaiting() const override { return false; }

		protected:
			status_t DeliverReply(BMessage* answer, bigtime_t timeout) override
			{
				return fTarget.SendMessage(answer, BMessenger(), timeout);
			}

		private:
			BMessenger fTarget;
		};
		return SendRemote(signature, kReplyRoute, message, std::make_shared<Route>(*replyTo),
		                  nullptr, deliveryTimeout, B_INFINITE_TIMEOUT);
	}
	return SendRemote(signature, kMessage, message, NoTarget(), nullptr, deliveryTimeout,
	                  B_INFINITE_TIMEOUT);
}

status_t remote_forward(const char* signature, BMessage* message)
{
	std::shared_ptr<ReplyTarget> obligation = message->_TakeReplyTarget();
	uint8 kind = obligation ? (obligation->IsWaiting() ? kRequest : kReplyRoute) : kMessage;
	return SendRemote(signature, kind, message, obligation, nullptr, B_INFINITE_TIMEOUT,
	                  B_INFINITE_TIMEOUT);
}

void remote_reset()
{
	std::map<std::string, std::shared_ptr<ClientConnection>> connections;
	{
		quibo::MutexLock guard(ThePool().lock);
		connections.swap(ThePool().connections);
	}
	for (auto& [path, connection] : connections)
		connection->Break();
}

} // namespace quibo
