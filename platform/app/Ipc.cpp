// The socket transport between applications: runtime folder, frames, the
// pooled client connections and the application's listening side.
#include "app/Ipc.h"

#include "app/Application.h"
#include "app/LooperPort.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "app/ReplyTarget.h"
#include "kernel/RealTime.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quibo {

namespace {

constexpr uint32 kMaxFrameSize = 64u << 20;
constexpr size_t kFrameHeaderSize = 24;
// Replies and acknowledgements to a peer that stopped reading give up after
// this long, so a frozen client cannot stall the application for good.
constexpr bigtime_t kServerWriteLimit = 5000000;
constexpr bigtime_t kReplySpin = 50;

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

// #pragma mark - frames

// Writes the whole frame before the real-time deadline. *partial tells
// whether some of it went out, which leaves the stream unusable.
status_t WriteFrame(int fd, std::mutex& writeLock, const FrameHeader& header,
	const std::string& payload, bigtime_t deadline, bool* partial = nullptr)
{
	std::string frame;
	uint32 length = uint32(kFrameHeaderSize + payload.size());
	frame.reserve(4 + length);
	frame.append(reinterpret_cast<const char*>(&length), 4);
	frame.append(reinterpret_cast<const char*>(&header), kFrameHeaderSize);
	frame.append(payload);

	std::lock_guard<std::mutex> guard(writeLock);
	size_t done = 0;
	if (partial)
		*partial = false;
	while (done < frame.size()) {
		ssize_t sent = send(fd, frame.data() + done, frame.size() - done,
			MSG_NOSIGNAL | MSG_DONTWAIT);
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
			wait = int((left + 999) / 1000);
		}
		pollfd poller = {fd, POLLOUT, 0};
		if (poll(&poller, 1, wait) < 0 && errno != EINTR)
			return B_BAD_PORT_ID;
	}
	return B_OK;
}

// Reads frames from one connection; it asks the socket for whatever is
// there, so that a frame usually costs one read. One reader at a time.
class FrameReader {
public:
	// B_BAD_PORT_ID when the connection ended, B_BAD_DATA for a frame no
	// peer of ours would send.
	status_t Next(int fd, FrameHeader* header, std::string* payload)
	{
		if (!Fill(fd, 4))
			return B_BAD_PORT_ID;
		uint32 length;
		memcpy(&length, fBuffer.data() + fStart, 4);
		if (length < kFrameHeaderSize || length > kMaxFrameSize)
			return B_BAD_DATA;
		if (!Fill(fd, 4 + size_t(length)))
			return B_BAD_PORT_ID;
		memcpy(header, fBuffer.data() + fStart + 4, kFrameHeaderSize);
		if (header->reserved != 0 || header->kind < kMessage || header->kind > kReply)
			return B_BAD_DATA;
		payload->assign(fBuffer.data() + fStart + 4 + kFrameHeaderSize,
			length - kFrameHeaderSize);
		fStart += 4 + size_t(length);
		return B_OK;
	}

	// Bytes of a next frame are already here: reading will not wait long.
	bool HasData() const { return fBuffer.size() > fStart; }

private:
	// Makes sure that `size` bytes from fStart are buffered.
	bool Fill(int fd, size_t size)
	{
		if (fStart > 0 && fBuffer.size() - fStart < size) {
			fBuffer.erase(0, fStart);
			fStart = 0;
		}
		while (fBuffer.size() - fStart < size) {
			size_t have = fBuffer.size();
			size_t want = std::max<size_t>(size - (have - fStart), 16384);
			fBuffer.resize(have + want);
			ssize_t got = recv(fd, fBuffer.data() + have, want, 0);
			fBuffer.resize(have + size_t(std::max<ssize_t>(got, 0)));
			if (got < 0 && errno == EINTR)
				continue;
			if (got <= 0)
				return false;
		}
		return true;
	}

	std::string fBuffer;
	size_t fStart = 0;
};

std::shared_ptr<ReplyTarget> NoTarget()
{
	return nullptr;
}

// #pragma mark - client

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
	void Break()
	{
		std::map<uint64, std::shared_ptr<Pending>> failed;
		{
			std::lock_guard<std::mutex> guard(lock);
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

	// Guarded by lock.
	bool HasRelays() const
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
	std::mutex writeLock;
	std::mutex lock;
	std::condition_variable changed;
	bool broken = false;
	bool reading = false;
	bool relayReader = false;
	FrameReader reader; // used by the thread that has `reading`
	uint64 nextId = 1;
	std::map<uint64, std::shared_ptr<Pending>> pending;
};

struct Pool {
	std::mutex lock;
	std::map<std::string, std::shared_ptr<ClientConnection>> connections;
};

Pool& ThePool()
{
	static Pool* pool = new Pool; // helper threads may outlive static destruction
	return *pool;
}

void ForgetConnection(const std::shared_ptr<ClientConnection>& connection)
{
	Pool& pool = ThePool();
	std::lock_guard<std::mutex> guard(pool.lock);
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
		std::lock_guard<std::mutex> guard(connection.lock);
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
	if (!connection.reader.HasData()) {
		// A local peer answers within tens of microseconds; polling that
		// long before sleeping spares the waiter a wake-up.
		bigtime_t spinEnd = std::min(real_time() + kReplySpin, deadline);
		pollfd poller = {connection.fd, POLLIN, 0};
		while (poll(&poller, 1, 0) == 0 && real_time() < spinEnd) {
		}
	}
	if (deadline != B_INFINITE_TIMEOUT && !connection.reader.HasData()) {
		bigtime_t left = deadline - real_time();
		pollfd poller = {connection.fd, POLLIN, 0};
		int ready = poll(&poller, 1, int(std::max<bigtime_t>(left, 0) + 999) / 1000);
		if (ready == 0 || (ready < 0 && errno == EINTR))
			return B_TIMED_OUT;
		if (ready < 0)
			return B_BAD_PORT_ID;
	}
	FrameHeader header;
	std::string payload;
	status_t status = connection.reader.Next(connection.fd, &header, &payload);
	if (status != B_OK)
		return status;
	return HandleFrame(connection, header, payload) ? B_OK : B_BAD_DATA;
}

// Waits until done() holds (it is called with the connection locked) or the
// real-time deadline passes, reading for everyone while nobody else reads.
bool WaitFor(const std::shared_ptr<ClientConnection>& connection,
	const std::function<bool()>& done, bigtime_t deadline)
{
	std::unique_lock<std::mutex> guard(connection->lock);
	while (!done()) {
		if (connection->broken)
			return true;
		if (deadline != B_INFINITE_TIMEOUT && real_time() >= deadline)
			return false;
		if (connection->reading) {
			if (deadline == B_INFINITE_TIMEOUT)
				connection->changed.wait(guard);
			else
				connection->changed.wait_for(guard,
					std::chrono::microseconds(std::max<bigtime_t>(deadline - real_time(), 0)));
			continue;
		}
		connection->reading = true;
		guard.unlock();
		status_t status = ReadOne(*connection, deadline);
		if (status == B_BAD_PORT_ID || status == B_BAD_DATA) {
			connection->Break();
			ForgetConnection(connection);
		}
		guard.lock();
		connection->reading = false;
		connection->changed.notify_all();
	}
	return true;
}

void EnsureRelayReader(const std::shared_ptr<ClientConnection>& connection)
{
	{
		std::lock_guard<std::mutex> guard(connection->lock);
		if (connection->relayReader)
			return;
		connection->relayReader = true;
	}
	auto loop = [connection] {
		WaitFor(connection, [&] { return !connection->HasRelays(); }, B_INFINITE_TIMEOUT);
		std::lock_guard<std::mutex> guard(connection->lock);
		connection->relayReader = false;
	};
	try {
		std::thread(loop).detach();
	} catch (...) {
		std::lock_guard<std::mutex> guard(connection->lock);
		connection->relayReader = false;
	}
}

bool StillConnected(ClientConnection& connection)
{
	pollfd poller = {connection.fd, POLLRDHUP, 0};
	if (poll(&poller, 1, 0) > 0 && (poller.revents & (POLLRDHUP | POLLHUP | POLLERR)))
		return false;
	std::lock_guard<std::mutex> guard(connection.lock);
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
	std::lock_guard<std::mutex> guard(pool.lock);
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
	std::lock_guard<std::mutex> guard(connection.lock);
	connection.pending.erase(id);
}

// One attempt over one connection. *retry is set when nothing was sent
// because the connection had just died.
status_t SendOver(const std::shared_ptr<ClientConnection>& connection, uint8 kind,
	const std::string& payload, std::shared_ptr<ReplyTarget> relay, BMessage* reply,
	bigtime_t deliveryTimeout, bigtime_t replyTimeout, bool* retry)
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
		std::lock_guard<std::mutex> guard(connection->lock);
		if (connection->broken) {
			*retry = true;
			return B_BAD_PORT_ID;
		}
		header.id = connection->nextId++;
		if (tracked)
			connection->pending[header.id] = entry;
	}
	bool partial = false;
	status_t status = WriteFrame(connection->fd, connection->writeLock, header, payload,
		deliveryDeadline, &partial);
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
		if (!WaitFor(connection, [&] { return entry->finished || entry->acked; },
				deliveryDeadline)) {
			Forget(*connection, header.id);
			return B_TIMED_OUT;
		}
		std::lock_guard<std::mutex> guard(connection->lock);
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
	if (!WaitFor(connection, [&] { return entry->finished; }, deadline_after(replyTimeout))) {
		Forget(*connection, header.id);
		return B_TIMED_OUT;
	}
	std::lock_guard<std::mutex> guard(connection->lock);
	if (entry->status != B_OK)
		return entry->status;
	*reply = std::move(entry->reply);
	reply->_SetIsReply(true);
	return B_OK;
}

status_t SendRemote(const char* signature, uint8 kind, const BMessage* message,
	std::shared_ptr<ReplyTarget> relay, BMessage* reply, bigtime_t deliveryTimeout,
	bigtime_t replyTimeout)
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
		status = SendOver(connection, kind, payload, relay, reply, deliveryTimeout,
			replyTimeout, &retry);
		if (!retry)
			break;
		connection->Break();
		ForgetConnection(connection);
	}
	if (status != B_OK && relay)
		relay->Abandon();
	return status;
}

// The application of this very process is reached without a socket; its
// own thread must not wait for itself.
bool IsOwnApplication(const char* signature)
{
	return be_app && lowered_signature(be_app->Signature()) == lowered_signature(signature)
		&& be_app->_IsListening();
}

} // namespace

// #pragma mark - names and folders

bool valid_signature(const char* signature)
{
	if (signature == nullptr || *signature == '\0')
		return false;
	size_t length = 0;
	for (const char* c = signature; *c; c++, length++) {
		if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
			return false;
	}
	return length <= 255;
}

std::string lowered_signature(const char* signature)
{
	std::string out = signature ? signature : "";
	for (char& c : out)
		c = char(tolower(static_cast<unsigned char>(c)));
	return out;
}

std::string signature_file_name(const char* signature)
{
	std::string lowered = lowered_signature(signature);
	std::string name;
	for (char c : lowered) {
		bool safe = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
			|| c == '_' || c == '+';
		name += safe ? c : '_';
	}
	if (!name.empty() && name[0] == '.')
		name[0] = '_';
	if (name.size() > 80) {
		uint64 hash = 14695981039346656037ull;
		for (char c : lowered)
			hash = (hash ^ uint8(c)) * 1099511628211ull;
		char suffix[20];
		snprintf(suffix, sizeof(suffix), "-%016llx", static_cast<unsigned long long>(hash));
		name = name.substr(0, 63) + suffix;
	}
	return name;
}

status_t runtime_folder(std::string* path, bool checkAgain)
{
	const char* base = getenv("XDG_RUNTIME_DIR");
	std::string folder;
	if (base && base[0] == '/')
		folder = std::string(base) + "/quibo";
	else
		folder = "/tmp/quibo-" + std::to_string(geteuid());
	// Checked once per folder: every send asks for it. Never destroyed, like
	// the pool: threads of add-ons may still send while the process exits.
	static std::mutex& cacheLock = *new std::mutex;
	static std::string& checked = *new std::string;
	{
		std::lock_guard<std::mutex> guard(cacheLock);
		if (checked == folder && !checkAgain) {
			*path = folder;
			return B_OK;
		}
	}
	if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
		return status_from_errno(errno);
	struct stat info;
	if (lstat(folder.c_str(), &info) != 0)
		return status_from_errno(errno);
	// Someone else's folder (or a link planted in /tmp) is never used.
	if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid())
		return B_PERMISSION_DENIED;
	if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
		return B_PERMISSION_DENIED;
	std::lock_guard<std::mutex> guard(cacheLock);
	checked = folder;
	*path = folder;
	return B_OK;
}

std::string socket_path(const std::string& folder, const char* signature)
{
	return folder + "/" + signature_file_name(signature) + ".sock";
}

std::string lock_path(const std::string& folder, const char* signature)
{
	return folder + "/" + signature_file_name(signature) + ".lock";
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

// #pragma mark - client entry points

status_t remote_connect(const char* signature, team_id* team)
{
	if (!valid_signature(signature))
		return B_BAD_VALUE;
	if (IsOwnApplication(signature)) {
		if (team)
			*team = getpid();
		return B_OK;
	}
	std::shared_ptr<ClientConnection> connection;
	status_t status = GetConnection(signature, &connection);
	if (status == B_OK && team)
		*team = connection->pid;
	return status;
}

status_t remote_send(const char* signature, BMessage* message, const BMessenger* replyTo,
	BMessage* reply, bigtime_t deliveryTimeout, bigtime_t replyTimeout)
{
	if (IsOwnApplication(signature)) {
		if (reply)
			return be_app_messenger.SendMessage(message, reply, deliveryTimeout, replyTimeout);
		return be_app_messenger.SendMessage(message, replyTo ? *replyTo : BMessenger(),
			deliveryTimeout);
	}
	if (reply)
		return SendRemote(signature, kRequest, message, NoTarget(), reply, deliveryTimeout,
			replyTimeout);
	if (replyTo) {
		// The answer is routed back to the local handler.
		class Route : public ReplyTarget {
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
	if (IsOwnApplication(signature))
		return be_app_messenger._Forward(message);
	std::shared_ptr<ReplyTarget> obligation = message->_TakeReplyTarget();
	uint8 kind = obligation ? (obligation->IsWaiting() ? kRequest : kReplyRoute) : kMessage;
	return SendRemote(signature, kind, message, obligation, nullptr, B_INFINITE_TIMEOUT,
		B_INFINITE_TIMEOUT);
}

void remote_reset()
{
	std::map<std::string, std::shared_ptr<ClientConnection>> connections;
	{
		std::lock_guard<std::mutex> guard(ThePool().lock);
		connections.swap(ThePool().connections);
	}
	for (auto& [path, connection] : connections)
		connection->Break();
}

// #pragma mark - server

namespace {

struct ServerConnection {
	~ServerConnection() { close(fd); }
	int fd = -1;
	std::mutex writeLock;
};

status_t SendStatus(ServerConnection& connection, uint8 kind, uint64 id, status_t status)
{
	FrameHeader header;
	header.kind = kind;
	header.id = id;
	header.status = status;
	return WriteFrame(connection.fd, connection.writeLock, header, std::string(),
		deadline_after(kServerWriteLimit));
}

// The answer to a message that came over a connection goes back on it.
class RemoteReplyTarget : public ReplyTarget {
public:
	RemoteReplyTarget(std::shared_ptr<ServerConnection> connection, uint64 id, bool waiting)
		: fConnection(std::move(connection)), fId(id), fWaiting(waiting)
	{
	}
	~RemoteReplyTarget() override
	{
		// The sender keeps a route open until it hears the message is done.
		if (!fWaiting && !Replied())
			SendStatus(*fConnection, kReply, fId, B_NO_REPLY);
	}
	bool IsWaiting() const override { return fWaiting; }

protected:
	status_t DeliverReply(BMessage* reply, bigtime_t timeout) override
	{
		std::string payload;
		status_t status = reply->Flatten(&payload);
		if (status != B_OK)
			return status;
		FrameHeader header;
		header.kind = kReply;
		header.id = fId;
		bigtime_t deadline = deadline_after(std::min(timeout, kServerWriteLimit));
		status = WriteFrame(fConnection->fd, fConnection->writeLock, header, payload, deadline);
		if (status != B_OK)
			shutdown(fConnection->fd, SHUT_RDWR);
		return status;
	}

private:
	std::shared_ptr<ServerConnection> fConnection;
	uint64 fId;
	bool fWaiting;
};

struct Worker {
	std::shared_ptr<ServerConnection> connection;
	std::thread thread;
	std::shared_ptr<std::atomic<bool>> done;
};

// Reads frames until the peer leaves or misbehaves; either way only this
// connection ends.
void Serve(std::shared_ptr<ServerConnection> connection, std::shared_ptr<LooperPort> port)
{
	FrameHeader header;
	std::string payload;
	FrameReader reader;
	while (reader.Next(connection->fd, &header, &payload) == B_OK) {
		if (header.kind != kMessage && header.kind != kRequest && header.kind != kReplyRoute)
			break;
		auto message = std::make_unique<BMessage>();
		if (message->Unflatten(payload.data(), payload.size()) != B_OK)
			break;
		message->_SetTargetToken(-1);
		std::shared_ptr<RemoteReplyTarget> target;
		if (header.kind != kMessage) {
			target = std::make_shared<RemoteReplyTarget>(connection, header.id,
				header.kind == kRequest);
			message->_SetReplyTarget(target, true);
		}
		// Waiting here for room in the queue is the back-pressure that the
		// sender's delivery timeout measures. A message read after its
		// deadline (this process was stopped) was given up by its sender.
		status_t status = header.deadline != B_INFINITE_TIMEOUT && real_time() > header.deadline
			? B_TIMED_OUT
			: port->Post(message.get(), header.deadline);
		if (status == B_OK)
			message.release();
		else
			message->_TakeReplyTarget();
		if (status != B_OK && status != B_WOULD_BLOCK && status != B_TIMED_OUT)
			status = B_BAD_PORT_ID;
		if (status == B_WOULD_BLOCK)
			status = B_TIMED_OUT;
		if (header.flags & kWantAck)
			SendStatus(*connection, kAck, header.id, status);
		else if (status != B_OK && header.kind != kMessage)
			SendStatus(*connection, kReply, header.id, status);
		// The status frame above answered a message that was not delivered.
		if (status != B_OK && target)
			target->MarkAnswered();
	}
	shutdown(connection->fd, SHUT_RDWR);
}

} // namespace

struct AppServer::Private {
	int listenFd = -1;
	std::string path;
	std::shared_ptr<LooperPort> port;
	std::thread acceptThread;
	std::mutex lock;
	std::list<Worker> workers;
	std::atomic<bool> stopping{false};

	void ReapFinished()
	{
		std::lock_guard<std::mutex> guard(lock);
		for (auto it = workers.begin(); it != workers.end();) {
			if (it->done->load()) {
				it->thread.join();
				it = workers.erase(it);
			} else {
				++it;
			}
		}
	}

	void AcceptLoop()
	{
		while (!stopping) {
			int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
			if (fd < 0) {
				if (stopping)
					return;
				if (errno == EINTR || errno == ECONNABORTED)
					continue;
				if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
					snooze(10000);
					continue;
				}
				return;
			}
			if (check_peer(fd, geteuid()) != B_OK) {
				close(fd); // another user's program
				continue;
			}
			ReapFinished();
			auto connection = std::make_shared<ServerConnection>();
			connection->fd = fd;
			auto done = std::make_shared<std::atomic<bool>>(false);
			std::lock_guard<std::mutex> guard(lock);
			if (stopping)
				return;
			try {
				std::thread thread([connection, done, port = port] {
					Serve(connection, port);
					*done = true;
				});
				workers.push_back(Worker{connection, std::move(thread), done});
			} catch (...) {
				shutdown(fd, SHUT_RDWR);
			}
		}
	}
};

AppServer::AppServer() : fPrivate(std::make_unique<Private>()) {}

AppServer::~AppServer()
{
	Stop();
}

status_t AppServer::Start(const std::string& socketPath, std::shared_ptr<LooperPort> port)
{
	Private& d = *fPrivate;
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	if (socketPath.size() >= sizeof(address.sun_path))
		return B_NAME_TOO_LONG;
	memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return status_from_errno(errno);
	// The caller holds the signature's lock, so a socket file left here is
	// the remains of an instance that crashed.
	unlink(socketPath.c_str());
	if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
		|| listen(fd, SOMAXCONN) != 0) {
		status_t status = status_from_errno(errno);
		close(fd);
		return status;
	}
	d.listenFd = fd;
	d.path = socketPath;
	d.port = std::move(port);
	d.acceptThread = std::thread([&d] { d.AcceptLoop(); });
	return B_OK;
}

void AppServer::Stop()
{
	Private& d = *fPrivate;
	if (d.listenFd < 0)
		return;
	d.stopping = true;
	shutdown(d.listenFd, SHUT_RDWR);
	if (d.acceptThread.joinable())
		d.acceptThread.join();
	unlink(d.path.c_str());
	close(d.listenFd);
	d.listenFd = -1;
	std::list<Worker> workers;
	{
		std::lock_guard<std::mutex> guard(d.lock);
		workers.swap(d.workers);
	}
	for (Worker& worker : workers)
		shutdown(worker.connection->fd, SHUT_RDWR);
	for (Worker& worker : workers)
		worker.thread.join();
}

} // namespace quibo
