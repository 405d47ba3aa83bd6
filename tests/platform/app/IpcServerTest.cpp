// The frame reader and the listening side inside one process: a looper
// that answers, an AppServer posting into its port, and peers that speak
// the frames directly over the real socket.
#include "app/Ipc.h"
#include "app/Looper.h"
#include "app/Message.h"
#include "kernel/OS.h"
#include "kernel/RealTime.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Twenty seconds in microseconds. The waiting loops here measure against it, so a server that
// stops answering fails a test instead of hanging it.
constexpr bigtime_t kWatchdog = 20000000;

std::string Frame(uint32 what, uint8 kind, uint64 id)
{
	// Only kind and id are set; the other header fields keep what FrameHeader starts with. The
	// body is a flattened message that holds nothing but its code.
	quibo::FrameHeader header;
	header.kind = kind;
	header.id = id;
	std::string body;
	BMessage(what).Flatten(&body);
	return quibo::encode_frame(header, body);
}

TEST(FrameReader, CutsFramesAsTheirBytesArriveAndRefusesGarbageEarly)
{
	std::string ping = Frame(FourCC("ping"), quibo::kRequest, 3);
	// The 4 bytes of length and the 24 of header, without the body. The length is then overwritten
	// with the largest one allowed, so the reader has to wait for more, not refuse.
	std::string bigLength = ping.substr(0, 4 + 24);
	uint32 announced = quibo::kMaxFrameSize;
	memcpy(bigLength.data(), &announced, 4);
	std::string badKind = ping;
	// Byte 4 is the first one after the length, where the kind stands.
	badKind[4] = 9;
	std::string tooLong = ping;
	// One past the limit. The case sends only these 4 bytes, so the refusal has to come from the
	// length alone, before a header arrives.
	announced = quibo::kMaxFrameSize + 1;
	memcpy(tooLong.data(), &announced, 4);
	struct {
		const char* name;
		std::string bytes;
		size_t piece; // bytes per write
		int frames;   // complete frames expected
		status_t last;
	} cases[] = {
	        {"two frames in one write", ping + ping, 4096, 2, B_WOULD_BLOCK},
	        {"one frame a byte at a time", ping, 1, 1, B_WOULD_BLOCK},
	        {"a large frame announced, its header sent", bigLength, 4096, 0, B_WOULD_BLOCK},
	        {"an unknown kind, refused with its header", badKind.substr(0, 28), 4096, 0,
	         B_BAD_DATA},
	        {"a length past the limit", tooLong.substr(0, 4), 4096, 0, B_BAD_DATA},
	};
	for (auto& c : cases) {
		SCOPED_TRACE(c.name);
		int fds[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
		quibo::FrameReader reader;
		int frames = 0;
		status_t status = B_WOULD_BLOCK;
		// Next() runs after every piece. With pieces of one byte it has to answer B_WOULD_BLOCK
		// until the last byte of the ping is in.
		for (size_t at = 0; at < c.bytes.size(); at += c.piece) {
			size_t size = std::min(c.piece, c.bytes.size() - at);
			ASSERT_EQ(send(fds[1], c.bytes.data() + at, size, 0), ssize_t(size));
			// Receive() is expected to succeed for the garbage too: it only takes in bytes, and
			// judging them is left to Next().
			ASSERT_EQ(reader.Receive(fds[0]), B_OK);
			quibo::FrameHeader header;
			std::string payload;
			// The loop ends on the first status other than B_OK, which stays in status and is
			// compared with the case's last.
			while ((status = reader.Next(&header, &payload)) == B_OK) {
				frames++;
				EXPECT_EQ(header.id, 3u);
				BMessage message;
				EXPECT_EQ(message.Unflatten(payload.data(), payload.size()), B_OK);
				EXPECT_EQ(message.what, FourCC("ping"));
			}
		}
		EXPECT_EQ(frames, c.frames);
		EXPECT_EQ(status, c.last);
		EXPECT_LE(reader.BufferedSize(), c.bytes.size()) << "holds what came, no more";
		// The pair was made without SOCK_NONBLOCK, so this also shows that Receive() does not wait
		// on an empty socket by itself.
		EXPECT_EQ(reader.Receive(fds[0]), B_WOULD_BLOCK);
		close(fds[1]);
		// The end of the stream is reported as B_BAD_PORT_ID, which the reading loops further down
		// take as a hang-up.
		EXPECT_EQ(reader.Receive(fds[0]), B_BAD_PORT_ID);
		close(fds[0]);
	}
}

// Answers in the order its port hands messages over. "ping" gets a small reply, "big?" one of 4
// MiB, and other codes go to the base class.
class Replier : public BLooper
{
public:
	// The last argument is the port's capacity. AFullPortHoldsMessagesUntilTheirDeadline counts on
	// 64, so change both together.
	Replier() : BLooper("replier", B_NORMAL_PRIORITY, 64) {}
	void MessageReceived(BMessage* message) override
	{
		if (message->what == FourCC("ping")) {
			message->SendReply(FourCC("pong"));
		} else if (message->what == FourCC("big?")) {
			BMessage reply(FourCC("big!"));
			// The temporary string lives until the end of this statement, so its bytes are still
			// there while AddData() runs.
			reply.AddData("bytes", B_RAW_TYPE, std::string(4 << 20, 'x').data(), 4 << 20);
			message->SendReply(&reply);
		} else {
			BLooper::MessageReceived(message);
		}
	}
};

// Each test gets a folder, a looper and a server of its own, so connections and queued messages do
// not carry over from one test to the next.
class AppServerTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// mkdtemp() writes the final name over the X's, so this has to be a writable array and not
		// a pointer to a literal.
		char pattern[] = "/tmp/quibo-server-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fFolder = pattern;
		fPath = fFolder + "/test.sock";
		fLooper = new Replier;
		// The looper runs before the server listens, so the first request already finds somebody
		// to answer it.
		fLooper->Run();
		ASSERT_EQ(fServer.Start(fPath, fLooper->_Port()), B_OK);
	}
	void TearDown() override
	{
		// The server stops first, as it posts into the port of the looper that quits next. Quit()
		// has to be called with the looper locked.
		fServer.Stop();
		fLooper->Lock();
		fLooper->Quit();
		rmdir(fFolder.c_str());
	}

	int Connect()
	{
		int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		// The path is 34 characters long, well within the 108 bytes that Linux gives sun_path. A
		// longer folder pattern has to stay below that.
		strcpy(address.sun_path, fPath.c_str());
		if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
			close(fd);
			return -1;
		}
		// Blocking reads give up after 20 seconds and return -1, which keeps a silent server apart
		// from one that hung up, where recv() returns 0.
		timeval limit = {20, 0};
		setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
		return fd;
	}

	// One request on the connection and its answer's code (0 when none).
	uint32 Ask(int fd, uint64 id = 1)
	{
		std::string request = Frame(FourCC("ping"), quibo::kRequest, id);
		// MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
		// would end the whole test program.
		if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
			return 0;
		// The reader lasts for this one call and takes along whatever it has read, so nothing else
		// may be on its way to fd when Ask() is called.
		quibo::FrameReader reader;
		bigtime_t deadline = quibo::real_time() + kWatchdog;
		while (quibo::real_time() < deadline) {
			quibo::FrameHeader header;
			std::string payload;
			status_t status = reader.Next(&header, &payload);
			if (status == B_OK) {
				BMessage reply;
				if (header.kind != quibo::kReply || header.id != id ||
				    reply.Unflatten(payload.data(), payload.size()) != B_OK)
					return 0;
				return reply.what;
			}
			if (status != B_WOULD_BLOCK)
				return 0;
			char byte;
			// Receive() does not wait, so the loop would spin without this. The peek blocks until
			// a byte is there and leaves it in the socket for Receive().
			if (recv(fd, &byte, 1, MSG_PEEK) <= 0)
				return 0;
			if (reader.Receive(fd) == B_BAD_PORT_ID)
				return 0;
		}
		return 0;
	}

	// Whether the server hung up on the connection (without reading it).
	static bool HungUp(int fd)
	{
		// A timeout of 0 only looks at the present state. POLLRDHUP shows that the other side
		// closed even while unread data is still waiting.
		pollfd poller = {fd, POLLRDHUP, 0};
		return poll(&poller, 1, 0) > 0 && (poller.revents & (POLLRDHUP | POLLHUP | POLLERR));
	}

	std::string fFolder;
	std::string fPath;
	Replier* fLooper = nullptr;
	quibo::AppServer fServer;
};

TEST_F(AppServerTest, AnswersEveryConnectionAtOnceAndDropsGarbage)
{
	std::atomic<int> answered{0};
	std::vector<std::thread> senders;
	for (int i = 0; i < 8; i++) {
		senders.emplace_back([&, i] {
			int fd = Connect();
			// Ids differ across all threads: thread 3 at n = 7 asks with 308, and n + 1 stays at
			// or below 50, short of the next hundred. An answer sent to the wrong connection would
			// fail the id check in Ask().
			for (int n = 0; n < 50; n++)
				answered += Ask(fd, uint64(i) * 100 + n + 1) == FourCC("pong");
			close(fd);
		});
	}
	int garbage = Connect();
	ASSERT_GE(garbage, 0);
	// Read as a little-endian length, the first four characters give 0x20746f6e, about 544
	// million.
	const char words[] = "not a frame at all, just words\n";
	ASSERT_GT(send(garbage, words, sizeof(words), MSG_NOSIGNAL), 0);
	for (std::thread& sender : senders)
		sender.join();
	EXPECT_EQ(answered.load(), 400);
	char byte;
	EXPECT_EQ(recv(garbage, &byte, 1, 0), 0) << "the server hung up";
	close(garbage);
}

TEST_F(AppServerTest, APeerThatNeverReadsIsDroppedWhileOthersAreAnswered)
{
	int silent = Connect();
	ASSERT_GE(silent, 0);
	// With a blocking socket, send() could hold the flood thread past its deadline once the server
	// stops reading.
	fcntl(silent, F_SETFL, O_NONBLOCK);
	std::string request = Frame(FourCC("ping"), quibo::kRequest, 1);
	std::atomic<bool> dropped{false};
	std::thread flood([&] {
		bigtime_t deadline = quibo::real_time() + kWatchdog;
		while (!dropped && quibo::real_time() < deadline) {
			ssize_t sent = send(silent, request.data(), request.size(), MSG_NOSIGNAL);
			// These two errors mean that the server hung up. Others, such as EAGAIN on a full
			// socket, only call for a short pause.
			if (sent < 0 && (errno == EPIPE || errno == ECONNRESET))
				dropped = true;
			else if (sent < 0)
				snooze(200);
		}
	});
	int honest = Connect();
	for (int n = 0; n < 20; n++)
		EXPECT_EQ(Ask(honest, uint64(n + 1)), FourCC("pong"));
	// The thread ends when the peer is dropped or the watchdog runs out, and dropped tells which
	// of the two it was.
	flood.join();
	EXPECT_TRUE(dropped.load()) << "its answers ran over their bound";
	EXPECT_EQ(Ask(honest, 99), FourCC("pong"));
	close(honest);
	close(silent);
}

// While the port is full the message waits, and the peer is no longer
// read; its delivery deadline still holds.
TEST_F(AppServerTest, AFullPortHoldsMessagesUntilTheirDeadline)
{
	int fd = Connect();
	ASSERT_GE(fd, 0);
	ASSERT_TRUE(fLooper->Lock()); // it handles nothing meanwhile
	// Eight more than the port holds, so 7 or 8 of the 72 have to time out, depending on whether
	// the looper took one out.
	const int count = 64 + 8;
	// An absolute time, 300 ms from now and the same for every message, not a timeout that starts
	// with each of them.
	bigtime_t deadline = quibo::real_time() + 300000;
	std::string frames;
	for (int i = 0; i < count; i++) {
		quibo::FrameHeader header;
		header.kind = quibo::kMessage;
		// Each message asks for an acknowledgement, whose status tells whether it was delivered or
		// ran out of time.
		header.flags = quibo::kWantAck;
		header.id = uint64(i) + 1;
		header.deadline = deadline;
		std::string body;
		BMessage(FourCC("note")).Flatten(&body);
		frames += quibo::encode_frame(header, body);
	}
	ASSERT_EQ(send(fd, frames.data(), frames.size(), MSG_NOSIGNAL), ssize_t(frames.size()));
	quibo::FrameReader reader;
	int delivered = 0, timedOut = 0;
	bigtime_t watchdog = quibo::real_time() + kWatchdog;
	while (delivered + timedOut < count && quibo::real_time() < watchdog) {
		pollfd poller = {fd, POLLIN, 0};
		// The result does not matter, since Receive() copes with an empty socket. The 100 ms limit
		// lets the loop look at its watchdog.
		poll(&poller, 1, 100);
		if (reader.Receive(fd) == B_BAD_PORT_ID)
			break;
		quibo::FrameHeader header;
		std::string payload;
		while (reader.Next(&header, &payload) == B_OK) {
			EXPECT_EQ(header.kind, quibo::kAck);
			if (header.status == B_OK)
				delivered++;
			else if (header.status == B_TIMED_OUT)
				timedOut++;
			else
				ADD_FAILURE() << "status " << header.status;
		}
	}
	// Taken while the looper is still locked. Unlocking earlier would free places in the port and
	// let waiting messages through.
	bigtime_t done = quibo::real_time();
	fLooper->Unlock();
	// As many as the port holds, and the one the looper may have taken out
	// before it found itself locked.
	EXPECT_GE(delivered, 64);
	EXPECT_LE(delivered, 65);
	EXPECT_EQ(delivered + timedOut, count);
	EXPECT_GE(done, deadline) << "refused only once the deadline passed";
	// All acknowledgements have been read by now, so the new reader inside Ask() meets its own
	// answer first.
	EXPECT_EQ(Ask(fd, 1000), FourCC("pong")) << "the connection goes on";
	close(fd);
}

// An answer larger than the bound of a peer's queue, and the small ones
// behind it, reach a peer that reads them a little later.
TEST_F(AppServerTest, ALargeAnswerAndTheOnesBehindItReachASlowReader)
{
	int fd = Connect();
	ASSERT_GE(fd, 0);
	std::string requests = Frame(FourCC("big?"), quibo::kRequest, 1);
	// Ids 2 to 21 behind the large request's 1, which makes the 21 answers awaited below.
	for (int i = 0; i < 20; i++)
		requests += Frame(FourCC("ping"), quibo::kRequest, uint64(i) + 2);
	ASSERT_EQ(send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), ssize_t(requests.size()));
	snooze(100000); // the answers wait in the server's queue meanwhile
	quibo::FrameReader reader;
	std::vector<uint32> codes;
	bigtime_t watchdog = quibo::real_time() + kWatchdog;
	while (codes.size() < 21 && quibo::real_time() < watchdog) {
		pollfd poller = {fd, POLLIN, 0};
		poll(&poller, 1, 100);
		if (reader.Receive(fd) == B_BAD_PORT_ID)
			break;
		quibo::FrameHeader header;
		std::string payload;
		while (reader.Next(&header, &payload) == B_OK) {
			BMessage reply;
			ASSERT_EQ(reply.Unflatten(payload.data(), payload.size()), B_OK);
			codes.push_back(reply.what);
		}
	}
	ASSERT_EQ(codes.size(), 21u) << "the connection was dropped";
	// One looper answers the requests in turn, so the large answer has to come first and may not
	// be overtaken by the small ones.
	EXPECT_EQ(codes.front(), FourCC("big!"));
	EXPECT_EQ(codes.back(), FourCC("pong"));
	close(fd);
}

TEST_F(AppServerTest, PastTheLimitTheOldestIdlePeersGo)
{
	rlimit limit;
	getrlimit(RLIMIT_NOFILE, &limit);
	// A process may raise its soft limit up to the hard one without privileges; min() keeps the
	// request within that.
	if (limit.rlim_cur < 1024) {
		limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
		setrlimit(RLIMIT_NOFILE, &limit);
	}
	if (limit.rlim_cur < 1024)
		GTEST_SKIP() << "too few file descriptors";
	const int count = quibo::kMaxConnections + 44;
	std::vector<int> idle;
	for (int i = 0; i < count; i++) {
		idle.push_back(Connect());
		ASSERT_GE(idle.back(), 0);
	}
	int honest = Connect();
	EXPECT_EQ(Ask(honest), FourCC("pong"));
	int hungUp = 0;
	for (int fd : idle)
		hungUp += HungUp(fd);
	// The idle peers are 44 over the limit and the honest one takes a place as well, so at least
	// 45 of them have to go.
	EXPECT_GE(hungUp, count - quibo::kMaxConnections + 1);
	EXPECT_TRUE(HungUp(idle.front())) << "the oldest went first";
	EXPECT_FALSE(HungUp(idle.back()));
	for (int fd : idle)
		close(fd);
	close(honest);
}

// A program of the same user that opens a flood of connections and holds
// them silent: the honest peer behind them is answered without waiting for
// their grace to run out, and the flood is dropped, newest kept.
TEST_F(AppServerTest, SilentConnectionsAtTheLimitGoAtOnceForAnHonestPeer)
{
	const int count = 3000; // over ten times the limit; behind them a wait of seconds
	// The server runs in this same process, so its ends of the connections use the same table as
	// the 3000 opened here. The extra 1024 leave room for them.
	const rlim_t needed = count + 1024;
	rlimit limit;
	getrlimit(RLIMIT_NOFILE, &limit);
	// max() keeps a soft limit that is already higher, and min() then holds it to the hard limit.
	limit.rlim_cur = std::min<rlim_t>(std::max<rlim_t>(limit.rlim_cur, needed), limit.rlim_max);
	setrlimit(RLIMIT_NOFILE, &limit);
	if (limit.rlim_cur < needed)
		GTEST_SKIP() << "too few file descriptors";
	std::vector<int> flood;
	for (int i = 0; i < count; i++) {
		flood.push_back(Connect());
		ASSERT_GE(flood.back(), 0);
	}
	// The clock starts after the flood is connected, so it covers only the honest peer's own
	// connect and answer.
	bigtime_t start = quibo::real_time();
	int honest = Connect();
	ASSERT_GE(honest, 0);
	EXPECT_EQ(Ask(honest), FourCC("pong"));
	bigtime_t waited = quibo::real_time() - start;
	// Before, the flood left the queue 256 at a time, one grace (250 ms)
	// apart: seconds. The figure itself is bench_messaging_server's.
	EXPECT_LT(waited, 1000000) << "the honest peer waited behind the flood";
	int hungUp = 0;
	for (int fd : flood)
		hungUp += HungUp(fd);
	EXPECT_GE(hungUp, count - quibo::kMaxConnections) << "the silent ones went";
	EXPECT_TRUE(HungUp(flood.front())) << "the oldest first";
	EXPECT_EQ(Ask(honest, 2), FourCC("pong")) << "the honest peer stays";
	for (int fd : flood)
		close(fd);
	close(honest);
}

} // namespace
