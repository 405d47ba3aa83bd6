// The listening side of an application: one I/O thread serves every
// connection through epoll. It reads frames as their bytes arrive, posts
// the messages into the application's port without waiting and writes the
// answers that loopers queue, so neither a peer that stops reading nor one
// that announces a huge frame costs more than its own connection.
#include "app/AppDefs.h"
#include "app/Ipc.h"
#include "app/LooperPort.h"
#include "app/Message.h"
#include "app/ReplyTarget.h"
#include "kernel/Mutex.h"
#include "kernel/RealTime.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quibo
{

namespace
{

// After a request whose sender waits, the I/O thread keeps looking this
// long before it sleeps: the answer of a quick looper then costs no
// wake-up of this thread.
constexpr bigtime_t kServeSpin = 30;
// How often a message that found the port full is offered again.
constexpr int kParkedRetryMs = 1;
// How often a limit of connections reached looks again for an idle peer.
constexpr int kAcceptRetryMs = 10;
// How long a new connection may stay silent before it counts as idle, below
// the limit of connections; at the limit the silent newcomers go first, at
// once.
constexpr bigtime_t kFirstFrameGrace = 250000;
// When the process is out of file descriptors, accepting pauses this long.
constexpr bigtime_t kAcceptPause = 10000;

char sListenTag;
char sWakeTag;

} // namespace

// One connection. The I/O thread owns the socket and the reader; loopers
// only append answers to `out`, under the core's lock.
struct ServerPeer {
	~ServerPeer()
	{
		if (fd >= 0)
			close(fd);
	}

	int fd = -1;
	FrameReader reader;
	bigtime_t lastActive = 0;
	bool spoke = false; // a frame came
	// Nothing came yet: the peer is in the core's list of silent newcomers.
	bool silent = false;
	std::list<ServerPeer*>::iterator silentAt;
	uint32 events = 0;
	// A message that found the port full; reading waits until it is in.
	std::unique_ptr<BMessage> parked;
	FrameHeader parkedHeader;
	std::shared_ptr<ReplyTarget> parkedTarget;
	// Frames being written (I/O thread), and the bytes of the first sent.
	std::deque<std::string> sending;
	size_t frontDone = 0;
	// Answers still owed to the peer.
	std::atomic<int32> owed{0};

	// Guarded by the core's lock.
	std::deque<std::string> out;
	size_t queuedBytes = 0; // out and sending
	size_t queuedFrames = 0;
	size_t frontBytes = 0; // the frame being written
	bool dead = false;
	bool ready = false;
};

struct AppServer::Core : std::enable_shared_from_this<AppServer::Core> {
	~Core()
	{
		if (wakeFd >= 0)
			close(wakeFd);
		if (epollFd >= 0)
			close(epollFd);
	}

	// Any thread: queues a frame for the peer and has the I/O thread write
	// it. A peer whose queue is over its bound is dropped instead.
	status_t Queue(const std::shared_ptr<ServerPeer>& peer, std::string frame)
	{
		bool wake;
		bool accepted;
		{
			quibo::MutexLock guard(lock);
			if (peer->dead)
				return B_BAD_PORT_ID;
			// A large answer being written does not count against the
			// peer: only what waits behind it.
			accepted = peer->queuedFrames < kMaxQueuedFrames &&
			           peer->queuedBytes - peer->frontBytes <= kMaxQueuedBytes;
			if (accepted) {
				if (peer->queuedFrames == 0)
					peer->frontBytes = frame.size();
				peer->queuedBytes += frame.size();
				peer->queuedFrames++;
				peer->out.push_back(std::move(frame));
			} else {
				peer->dead = true; // the I/O thread closes it
			}
			if (!peer->ready) {
				peer->ready = true;
				ready.push_back(peer);
			}
			wake = sleeping.load();
		}
		if (wake)
			Wake();
		return accepted ? B_OK : B_BAD_PORT_ID;
	}

	status_t QueueStatus(const std::shared_ptr<ServerPeer>& peer, uint8 kind, uint64 id,
	                     status_t status)
	{
		FrameHeader header;
		header.kind = kind;
		header.id = id;
		header.status = status;
		return Queue(peer, encode_frame(header, std::string()));
	}

	void Wake()
	{
		uint64 one = 1;
		while (write(wakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
		}
	}

	void Loop();
	void Accept();
	void Read(const std::shared_ptr<ServerPeer>& peer);
	void Dispatch(const std::shared_ptr<ServerPeer>& peer);
	bool Deliver(const std::shared_ptr<ServerPeer>& peer, const FrameHeader& header,
	             const std::string& payload);
	bool Offer(const std::shared_ptr<ServerPeer>& peer, const FrameHeader& header,
	           std::unique_ptr<BMessage> message, std::shared_ptr<ReplyTarget> target);
	void RetryParked();
	void Flush(const std::shared_ptr<ServerPeer>& peer);
	void Watch(ServerPeer& peer, uint32 events);
	void Drop(const std::shared_ptr<ServerPeer>& peer);
	bool IsIdle(const ServerPeer& peer, bigtime_t now);
	bool DropOldestIdle();
	void Heard(ServerPeer& peer);
	bool DropSilentNewcomer(const ServerPeer* keep);
	bool MakeRoom(const ServerPeer* keep);
	void PauseAccepting();
	void ResumeAccepting();
	void DropAll();

	int listenFd = -1;
	int epollFd = -1;
	int wakeFd = -1;
	std::string path;
	std::shared_ptr<LooperPort> port;
	std::thread thread;
	std::atomic<bool> stopping{false};
	std::atomic<bool> sleeping{false};
	bigtime_t spinUntil = 0;
	bool acceptPaused = false;
	bigtime_t acceptPausedUntil = 0; // paused for want of file descriptors
	// I/O thread only.
	std::map<ServerPeer*, std::shared_ptr<ServerPeer>> peers;
	// The peers that have sent nothing yet, oldest first.
	std::list<ServerPeer*> silent;
	int32 parkedCount = 0;
	// Peers dropped during one round of events; freed after it.
	std::vector<std::shared_ptr<ServerPeer>> dropped;

	quibo::Mutex lock;
	std::vector<std::shared_ptr<ServerPeer>> ready GUARDED_BY(lock);
};

namespace
{

// The answer to a message that came over a connection goes back on it,
// through the I/O thread.
class RemoteReplyTarget : public ReplyTarget
{
public:
	RemoteReplyTarget(std::shared_ptr<AppServer::Core> core, std::shared_ptr<ServerPeer> peer,
	                  uint64 id, bool waiting)
	    : fCore(std::move(core)), fPeer(std::move(peer)), fId(id), fWaiting(waiting)
	{
		fPeer->owed++;
	}
	~RemoteReplyTarget() override
	{
		// The sender keeps a route open until it hears the message is done.
		if (!fWaiting && !Replied())
			fCore->QueueStatus(fPeer, kReply, fId, B_NO_REPLY);
		fPeer->owed--;
	}
	bool IsWaiting() const override { return fWaiting; }

protected:
	status_t DeliverReply(BMessage* reply, bigtime_t) override
	{
		std::string payload;
		status_t status = reply->Flatten(&payload);
		if (status != B_OK)
			return status;
		if (payload.size() > kMaxFrameSize - kFrameHeaderSize)
			return B_NO_MEMORY;
		FrameHeader header;
		header.kind = kReply;
		header.id = fId;
		return fCore->Queue(fPeer, encode_frame(header, payload));
	}

private:
	std::shared_ptr<AppServer::Core> fCore;
	std::shared_ptr<ServerPeer> fPeer;
	uint64 fId;
	bool fWaiting;
};

} // namespace

void AppServer::Core::Watch(ServerPeer& peer, uint32 events)
{
	if (peer.events == events)
		return;
	epoll_event event = {};
	event.events = events;
	event.data.ptr = &peer;
	epoll_ctl(epollFd, EPOLL_CTL_MOD, peer.fd, &event);
	peer.events = events;
}

void AppServer::Core::Drop(const std::shared_ptr<ServerPeer>& peer)
{
	if (peer->fd < 0)
		return;
	{
		quibo::MutexLock guard(lock);
		peer->dead = true;
		peer->out.clear();
	}
	if (peer->parked) {
		peer->parked->_TakeReplyTarget();
		peer->parked.reset();
		peer->parkedTarget.reset();
		parkedCount--;
	}
	Heard(*peer);
	epoll_ctl(epollFd, EPOLL_CTL_DEL, peer->fd, nullptr);
	close(peer->fd);
	peer->fd = -1;
	peer->sending.clear();
	dropped.push_back(peer);
	peers.erase(peer.get());
	if (acceptPaused && acceptPausedUntil == 0 && listenFd >= 0 && !stopping.load())
		ResumeAccepting();
}

// Idle: nothing owed to the peer, nothing queued for it and nothing of it
// waiting to be read.
bool AppServer::Core::IsIdle(const ServerPeer& peer, bigtime_t now)
{
	if (peer.owed.load() != 0 || peer.parked || !peer.sending.empty() || peer.reader.HasData())
		return false;
	{
		quibo::MutexLock guard(lock);
		if (peer.queuedFrames != 0)
			return false; // an answer on its way
	}
	// A new peer gets a moment to say what it wants.
	if (!peer.spoke && now - peer.lastActive < kFirstFrameGrace)
		return false;
	char byte;
	return recv(peer.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0;
}

bool AppServer::Core::DropOldestIdle()
{
	std::shared_ptr<ServerPeer> oldest;
	bigtime_t now = real_time();
	for (auto& [key, peer] : peers) {
		if ((!oldest || peer->lastActive < oldest->lastActive) && IsIdle(*peer, now))
			oldest = peer;
	}
	if (!oldest)
		return false;
	Drop(oldest);
	return true;
}

void AppServer::Core::Heard(ServerPeer& peer)
{
	if (!peer.silent)
		return;
	silent.erase(peer.silentAt);
	peer.silent = false;
}

// Drops the oldest peer that has sent nothing at all, other than keep,
// whatever its grace: a program that opens connections and holds them
// silent must not make an honest peer wait behind them. A peer whose first
// bytes are waiting is read instead.
bool AppServer::Core::DropSilentNewcomer(const ServerPeer* keep)
{
	for (auto it = silent.begin(); it != silent.end();) {
		ServerPeer* candidate = *it++;
		if (candidate == keep)
			continue;
		std::shared_ptr<ServerPeer> peer = peers.at(candidate);
		char byte;
		if (recv(peer->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
			Read(peer); // it spoke: it is no longer a newcomer
			continue;
		}
		Drop(peer); // silent, or gone
		return true;
	}
	return false;
}

bool AppServer::Core::MakeRoom(const ServerPeer* keep)
{
	return DropSilentNewcomer(keep) || DropOldestIdle();
}

// Stops taking connections: they wait in the listen backlog.
void AppServer::Core::PauseAccepting()
{
	epoll_event event = {};
	event.data.ptr = &sListenTag;
	epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &event);
	acceptPaused = true;
}

void AppServer::Core::ResumeAccepting()
{
	epoll_event event = {};
	event.events = EPOLLIN;
	event.data.ptr = &sListenTag;
	epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &event);
	acceptPaused = false;
	acceptPausedUntil = 0;
}

void AppServer::Core::DropAll()
{
	std::vector<std::shared_ptr<ServerPeer>> all;
	for (auto& [key, peer] : peers)
		all.push_back(peer);
	for (auto& peer : all)
		Drop(peer);
	dropped.clear();
}

void AppServer::Core::Accept()
{
	for (;;) {
		int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
		if (fd < 0) {
			if (errno == EINTR || errno == ECONNABORTED)
				continue;
			if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
				// Make room; with nobody to drop, stop asking for a moment.
				if (MakeRoom(nullptr))
					continue;
				PauseAccepting();
				acceptPausedUntil = real_time() + kAcceptPause;
			}
			return;
		}
		if (check_peer(fd, geteuid()) != B_OK) {
			close(fd); // another user's program
			continue;
		}
		auto peer = std::make_shared<ServerPeer>();
		peer->fd = fd;
		peer->lastActive = real_time();
		peer->events = EPOLLIN;
		epoll_event event = {};
		event.events = EPOLLIN;
		event.data.ptr = peer.get();
		if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0)
			continue; // the peer's destructor closes it
		peers[peer.get()] = peer;
		peer->silent = true;
		peer->silentAt = silent.insert(silent.end(), peer.get());
		// At the limit a silent newcomer goes at once (the oldest first),
		// else the oldest idle peer; when every peer is busy, the next ones
		// wait in the backlog until one leaves.
		if (int32(peers.size()) >= kMaxConnections && !MakeRoom(peer.get())) {
			PauseAccepting();
			return;
		}
	}
}

void AppServer::Core::Read(const std::shared_ptr<ServerPeer>& peer)
{
	if (peer->parked)
		return;
	status_t status = peer->reader.Receive(peer->fd);
	if (status == B_WOULD_BLOCK)
		return;
	if (status != B_OK) {
		Drop(peer);
		return;
	}
	Heard(*peer);
	peer->lastActive = real_time();
	Dispatch(peer);
}

// Hands on every complete frame that arrived, in order, until one has to
// wait for room in the port.
void AppServer::Core::Dispatch(const std::shared_ptr<ServerPeer>& peer)
{
	for (;;) {
		FrameHeader header;
		std::string payload;
		status_t status = peer->reader.Next(&header, &payload);
		if (status == B_WOULD_BLOCK)
			return;
		if (status != B_OK || !Deliver(peer, header, payload)) {
			Drop(peer); // bytes no peer of ours sends
			return;
		}
		if (peer->parked || peer->fd < 0)
			return;
	}
}

bool AppServer::Core::Deliver(const std::shared_ptr<ServerPeer>& peer, const FrameHeader& header,
                              const std::string& payload)
{
	if (header.kind != kMessage && header.kind != kRequest && header.kind != kReplyRoute)
		return false;
	auto message = std::make_unique<BMessage>();
	if (message->Unflatten(payload.data(), payload.size()) != B_OK)
		return false;
	peer->spoke = true;
	message->_SetTargetToken(-1);
	std::shared_ptr<ReplyTarget> target;
	if (header.kind != kMessage) {
		target = std::make_shared<RemoteReplyTarget>(shared_from_this(), peer, header.id,
		                                             header.kind == kRequest);
		message->_SetReplyTarget(target, true);
	}
	if (header.kind == kRequest)
		spinUntil = real_time() + kServeSpin;
	Offer(peer, header, std::move(message), std::move(target));
	return true;
}

// Posts the message without waiting. When the port is full the message is
// parked and reading the peer stops: that is the back-pressure that the
// sender's delivery timeout measures. A message whose deadline passed
// (this process was stopped, or the port stayed full) was given up by its
// sender. False when the message is parked.
bool AppServer::Core::Offer(const std::shared_ptr<ServerPeer>& peer, const FrameHeader& header,
                            std::unique_ptr<BMessage> message, std::shared_ptr<ReplyTarget> target)
{
	bool expired = header.deadline != B_INFINITE_TIMEOUT && real_time() > header.deadline;
	status_t status = expired ? B_TIMED_OUT : port->Post(message.get(), 0);
	if (status == B_WOULD_BLOCK) {
		peer->parked = std::move(message);
		peer->parkedHeader = header;
		peer->parkedTarget = std::move(target);
		parkedCount++;
		Watch(*peer, peer->events & ~uint32(EPOLLIN));
		return false;
	}
	if (status == B_OK)
		// NOLINTNEXTLINE(bugprone-unused-return-value): the looper owns the message now
		message.release();
	else
		message->_TakeReplyTarget();
	if (status != B_OK && status != B_TIMED_OUT)
		status = B_BAD_PORT_ID;
	if (header.flags & kWantAck)
		QueueStatus(peer, kAck, header.id, status);
	else if (status != B_OK && header.kind != kMessage)
		QueueStatus(peer, kReply, header.id, status);
	// The status frame above answered a message that was not delivered.
	if (status != B_OK && target)
		target->MarkAnswered();
	return true;
}

void AppServer::Core::RetryParked()
{
	std::vector<std::shared_ptr<ServerPeer>> waiting;
	for (auto& [key, peer] : peers) {
		if (peer->parked)
			waiting.push_back(peer);
	}
	for (auto& peer : waiting) {
		parkedCount--;
		std::unique_ptr<BMessage> message = std::move(peer->parked);
		std::shared_ptr<ReplyTarget> target = std::move(peer->parkedTarget);
		if (!Offer(peer, peer->parkedHeader, std::move(message), std::move(target)))
			continue;
		Watch(*peer, peer->events | EPOLLIN);
		Dispatch(peer); // frames that arrived behind the parked one
	}
}

// Writes what is queued for the peer as far as its socket takes it.
void AppServer::Core::Flush(const std::shared_ptr<ServerPeer>& peer)
{
	bool dead;
	{
		quibo::MutexLock guard(lock);
		dead = peer->dead;
		for (std::string& frame : peer->out)
			peer->sending.push_back(std::move(frame));
		peer->out.clear();
	}
	if (dead) {
		Drop(peer); // its queue ran over
		return;
	}
	size_t writtenBytes = 0, writtenFrames = 0;
	bool failed = false;
	while (!peer->sending.empty()) {
		const std::string& front = peer->sending.front();
		ssize_t sent = send(peer->fd, front.data() + peer->frontDone,
		                    front.size() - peer->frontDone, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (sent < 0) {
			if (errno == EINTR)
				continue;
			failed = errno != EAGAIN && errno != EWOULDBLOCK;
			break;
		}
		peer->frontDone += size_t(sent);
		if (peer->frontDone == front.size()) {
			writtenBytes += front.size();
			writtenFrames++;
			peer->sending.pop_front();
			peer->frontDone = 0;
		}
	}
	{
		quibo::MutexLock guard(lock);
		peer->queuedBytes -= writtenBytes;
		peer->queuedFrames -= writtenFrames;
		if (!peer->sending.empty())
			peer->frontBytes = peer->sending.front().size();
		else
			peer->frontBytes = peer->out.empty() ? 0 : peer->out.front().size();
	}
	if (failed) {
		Drop(peer);
		return;
	}
	uint32 events = peer->parked ? 0 : uint32(EPOLLIN);
	if (!peer->sending.empty())
		events |= EPOLLOUT;
	Watch(*peer, events);
}

void AppServer::Core::Loop()
{
	pthread_setname_np(pthread_self(), "messaging");
	epoll_event events[64];
	while (!stopping.load()) {
		bigtime_t now = real_time();
		int timeout = -1;
		if (now < spinUntil)
			timeout = 0;
		else if (parkedCount > 0)
			timeout = kParkedRetryMs;
		else if (acceptPaused)
			timeout = kAcceptRetryMs;
		if (timeout != 0) {
			sleeping = true;
			quibo::MutexLock guard(lock);
			if (!ready.empty())
				timeout = 0;
		}
		int count = epoll_wait(epollFd, events, 64, timeout);
		sleeping = false;
		if (count < 0 && errno != EINTR)
			break;
		for (int i = 0; i < count; i++) {
			void* tag = events[i].data.ptr;
			if (tag == &sListenTag) {
				Accept();
			} else if (tag == &sWakeTag) {
				uint64 value;
				while (read(wakeFd, &value, sizeof(value)) < 0 && errno == EINTR) {
				}
			} else {
				auto it = peers.find(static_cast<ServerPeer*>(tag));
				if (it == peers.end())
					continue; // dropped earlier in this round
				std::shared_ptr<ServerPeer> peer = it->second;
				if (events[i].events & EPOLLOUT)
					Flush(peer);
				bool hungUp = events[i].events & (EPOLLHUP | EPOLLERR);
				if (peer->fd >= 0 && peer->parked && hungUp)
					Drop(peer); // nobody is left to wait for its message
				else if (peer->fd >= 0 && (hungUp || (events[i].events & EPOLLIN)))
					Read(peer);
			}
		}
		if (acceptPausedUntil != 0 && real_time() >= acceptPausedUntil)
			ResumeAccepting();
		else if (acceptPaused && acceptPausedUntil == 0)
			MakeRoom(nullptr); // once one is idle, the next in the backlog comes in
		if (parkedCount > 0)
			RetryParked();
		std::vector<std::shared_ptr<ServerPeer>> toFlush;
		{
			quibo::MutexLock guard(lock);
			toFlush.swap(ready);
			for (auto& peer : toFlush)
				peer->ready = false;
		}
		for (auto& peer : toFlush) {
			if (peer->fd >= 0)
				Flush(peer);
		}
		dropped.clear();
	}
}

AppServer::AppServer() = default;

AppServer::~AppServer()
{
	Stop();
}

status_t AppServer::Start(const std::string& socketPath, std::shared_ptr<LooperPort> port)
{
	if (fCore)
		return B_NOT_ALLOWED;
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	if (socketPath.size() >= sizeof(address.sun_path))
		return B_NAME_TOO_LONG;
	memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
	auto core = std::make_shared<Core>();
	core->epollFd = epoll_create1(EPOLL_CLOEXEC);
	core->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (core->epollFd < 0 || core->wakeFd < 0)
		return status_from_errno(errno);
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0)
		return status_from_errno(errno);
	// The caller holds the signature's lock, so a socket file left here is
	// the remains of an instance that crashed.
	unlink(socketPath.c_str());
	if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
	    listen(fd, SOMAXCONN) != 0) {
		status_t status = status_from_errno(errno);
		close(fd);
		return status;
	}
	core->listenFd = fd;
	core->path = socketPath;
	core->port = std::move(port);
	epoll_event event = {};
	event.events = EPOLLIN;
	event.data.ptr = &sListenTag;
	epoll_ctl(core->epollFd, EPOLL_CTL_ADD, fd, &event);
	event.data.ptr = &sWakeTag;
	epoll_ctl(core->epollFd, EPOLL_CTL_ADD, core->wakeFd, &event);
	try {
		core->thread = std::thread([raw = core.get()] { raw->Loop(); });
	} catch (...) {
		close(fd);
		unlink(socketPath.c_str());
		return B_NO_MORE_THREADS;
	}
	fCore = std::move(core);
	return B_OK;
}

void AppServer::Stop()
{
	if (!fCore)
		return;
	std::shared_ptr<Core> core = std::move(fCore);
	core->stopping = true;
	core->Wake();
	if (core->thread.joinable())
		core->thread.join();
	unlink(core->path.c_str());
	close(core->listenFd);
	core->listenFd = -1;
	// Answers that loopers give later find their peer gone.
	core->DropAll();
}

} // namespace quibo
