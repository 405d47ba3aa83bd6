// Messaging between real processes: the test starts quibo-test-app by its
// signature (through the .desktop file of the build tree) in a private
// runtime folder.
#include "app/Ipc.h"

#include "app/AppDefs.h"
#include "app/Looper.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "app/Roster.h"
#include "kernel/OS.h"
#include "kernel/RealTime.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Handed to posix_spawn(), so that programs started directly also see the variables that SetUp()
// sets.
extern char** environ;

namespace
{

// Ten seconds in microseconds, the default limit for WaitUntil() and for both timeouts of Ping().
constexpr bigtime_t kWatchdog = 10000000;
const char* const kSignature = "application/x-vnd.Quibo-TestApp";

// Tests the condition every 2 ms and returns as soon as it holds. It is tested at least once, even
// with a limit of 0, and usually many times, so a condition with side effects has to bear being
// repeated.
bool WaitUntil(const std::function<bool()>& condition, bigtime_t limit = kWatchdog)
{
	bigtime_t deadline = quibo::real_time() + limit;
	while (!condition()) {
		if (quibo::real_time() > deadline)
			return false;
		snooze(2000);
	}
	return true;
}

// The state letter of /proc/PID/stat ('R', 'S', 'T', 'Z', ...); 0 when gone.
char ProcessState(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(stat)), {});
	// The program name stands in parentheses and may itself hold spaces or a ')', so the last ')'
	// is the one that counts. In "12 (a b) S" it is at 7 and the state at 9.
	size_t close = text.rfind(')');
	// A process that is gone has no file to read; the text is then empty, nothing is found, and
	// the answer is 0.
	return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

pid_t ParentOf(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(stat)), {});
	size_t close = text.rfind(')');
	if (close == std::string::npos)
		return -1;
	// After the name come the state and then the parent: "S 1 ..." gives 'S' and 1.
	std::istringstream fields(text.substr(close + 2));
	char state;
	pid_t parent = -1;
	fields >> state >> parent;
	return parent;
}

// Gone, or a zombie nobody reaps yet.
bool ProcessGone(pid_t pid)
{
	char state = ProcessState(pid);
	return state == 0 || state == 'Z';
}

// One frame as a peer writes it: length, header (kind 1: a message, 2: a
// request whose sender waits for the reply), body.
std::string Frame(const BMessage& message, uint8 kind = 1, uint64 id = 0)
{
	std::string body;
	message.Flatten(&body);
	std::string frame;
	// The length covers the header and the body but not its own 4 bytes: a body of 100 bytes
	// announces 124 and makes a frame of 128.
	uint32 length = uint32(24 + body.size());
	frame.append(reinterpret_cast<const char*>(&length), 4);
	// Starting from zeros, the kind goes to offset 0, the id to 8 and the deadline to 16. What is
	// not written stays 0.
	char header[24] = {};
	header[0] = char(kind);
	memcpy(header + 8, &id, 8);
	// Without a deadline in the far future the message could count as expired on arrival.
	int64 never = B_INFINITE_TIMEOUT;
	memcpy(header + 16, &never, 8);
	frame.append(header, 24);
	return frame + body;
}

// A field of /proc/PID/status ("VmRSS", "Threads"), as a number; -1 when
// missing.
long StatusField(pid_t pid, const std::string& name)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(status, line)) {
		// The colon makes the name match as a whole. std::stol() skips the blanks before the
		// number and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
		if (line.rfind(name + ":", 0) == 0)
			return std::stol(line.substr(name.size() + 1));
	}
	return -1;
}

// A connection of a peer that speaks the frames directly; -1 when refused.
int ConnectRaw(const std::string& path, bool nonBlocking = false)
{
	// With nonBlocking set, a full socket makes send() fail with EAGAIN instead of waiting. It
	// applies to the connect() below as well.
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	strcpy(address.sun_path, path.c_str());
	if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

// Room for this many descriptors more than the test uses already.
bool RaiseDescriptorLimit(rlim_t wanted)
{
	rlimit limit;
	getrlimit(RLIMIT_NOFILE, &limit);
	// The value is compared with the soft limit of the whole process, so callers have to count in
	// what is open already: 2200 for 2000 peers.
	if (limit.rlim_cur >= wanted)
		return true;
	limit.rlim_cur = std::min(wanted, limit.rlim_max);
	// Only root may raise the hard limit. Other users stay capped at it and get false, on which
	// the tests skip themselves.
	if (limit.rlim_cur < wanted && geteuid() == 0)
		limit.rlim_cur = limit.rlim_max = wanted;
	return setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}

// Points the runtime, data and log paths at a fresh folder for each test. Programs that the test
// starts inherit these variables, so their sockets and log lines end up there, and the log is how
// a test sees what happened inside the other process.
class IpcTest : public testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/quibo-ipc-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fRoot = pattern;
		mkdir((fRoot + "/run").c_str(), 0700);
		mkdir((fRoot + "/data").c_str(), 0700);
		// Has to be set by whoever runs the tests. The .desktop files are looked up in its share
		// folder and the tools in its bin folder.
		const char* build = getenv("QUIBO_BUILD_DIR");
		ASSERT_NE(build, nullptr);
		setenv("XDG_RUNTIME_DIR", (fRoot + "/run").c_str(), 1);
		setenv("XDG_DATA_HOME", (fRoot + "/data").c_str(), 1);
		setenv("XDG_DATA_DIRS", (std::string(build) + "/share").c_str(), 1);
		setenv("QUIBO_TEST_LOG", (fRoot + "/log").c_str(), 1);
		// Comes after the variables are set, so the first message of this test does not go out
		// over a connection left from the test before.
		quibo::remote_reset();
	}

	void TearDown() override
	{
		team_id team = be_roster->TeamFor(kSignature);
		if (team > 0) {
			// Asks the application to quit and gives it 3 seconds; one that is frozen or stuck by
			// then is killed.
			BMessenger(kSignature).SendMessage(B_QUIT_REQUESTED);
			if (!WaitUntil([&] { return ProcessGone(team); }, 3000000))
				kill(team, SIGKILL);
		}
		for (pid_t pid : fKill)
			kill(pid, SIGKILL);
		quibo::remote_reset();
		std::system(("rm -rf " + fRoot).c_str());
	}

	// Starts the application with a "lado" message that carries "next" inside, which shows up in
	// the log as "msg lado next". It returns only once the signature counts as running, so callers
	// can send right away. It checks with EXPECT because gtest's ASSERT macros need a function
	// that returns void.
	pid_t Launch()
	{
		BMessage launch(FourCC("lado")), command(FourCC("next"));
		launch.AddMessage("msg", &command);
		team_id team = -1;
		EXPECT_EQ(be_roster->Launch(kSignature, &launch, &team), B_OK);
		EXPECT_TRUE(WaitUntil([] { return be_roster->IsRunning(kSignature); }));
		fKill.push_back(team);
		return team;
	}

	// Reads the file anew on each call, so conditions given to WaitUntil() see lines as they are
	// added. A log that does not exist yet counts as empty.
	std::vector<std::string> Log()
	{
		std::ifstream file(fRoot + "/log");
		std::vector<std::string> lines;
		std::string line;
		while (std::getline(file, line))
			lines.push_back(line);
		return lines;
	}
	int CountLog(const std::string& prefix)
	{
		int count = 0;
		for (const std::string& line : Log())
			count += line.rfind(prefix, 0) == 0;
		return count;
	}

	// Compares whole lines, where CountLog() compares beginnings: "argv tag-1" is also the
	// beginning of "argv tag-10" to "argv tag-19".
	int CountLine(const std::string& text)
	{
		int count = 0;
		for (const std::string& line : Log())
			count += line == text;
		return count;
	}

	// The two limits are separate: one for handing the message over, one for the wait for its
	// answer. A reply that arrives with a code other than "pong" gives B_BAD_REPLY, so B_OK means
	// a real answer.
	status_t Ping(bigtime_t delivery = kWatchdog, bigtime_t reply = kWatchdog,
	              BMessage* answer = nullptr)
	{
		BMessage ping(FourCC("ping")), pong;
		status_t status =
		        BMessenger(kSignature).SendMessage(&ping, answer ? answer : &pong, delivery, reply);
		if (status == B_OK && (answer ? answer : &pong)->what != FourCC("pong"))
			return B_BAD_REPLY;
		return status;
	}

	// A run of a tool of the build tree; its exit status, and how long it
	// took in *took.
	int RunTool(const std::string& command, bigtime_t* took = nullptr)
	{
		std::string bin = std::string(getenv("QUIBO_BUILD_DIR")) + "/bin/";
		bigtime_t start = quibo::real_time();
		// timeout ends a tool that hangs after 20 seconds and then exits with 124, so the caller
		// sees a failure. Each run overwrites tool.out.
		int status = std::system(
		        ("timeout 20 " + bin + command + " >" + fRoot + "/tool.out 2>&1 </dev/null")
		                .c_str());
		if (took)
			*took = quibo::real_time() - start;
		// -1 stands for a shell that did not exit by itself, which no exit status can be mistaken
		// for.
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	std::string ToolOutput()
	{
		std::ifstream file(fRoot + "/tool.out");
		return std::string((std::istreambuf_iterator<char>(file)), {});
	}

	// Instances of the program that this test started (they log to its log).
	int CountRunning(const std::string& program)
	{
		int count = 0;
		// The folder name is unique to this test, so instances that belong to a desktop session or
		// to another test run are not counted.
		std::string mark = "QUIBO_TEST_LOG=" + fRoot + "/log";
		for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
			std::string name = entry.path().filename();
			if (name.find_first_not_of("0123456789") != std::string::npos)
				continue;
			// Processes may vanish during the walk, and links of other users' processes cannot be
			// read. The error code keeps either from throwing; the entry is then passed over.
			std::error_code error;
			if (std::filesystem::read_symlink(entry.path() / "exe", error) != program)
				continue;
			std::ifstream environment(entry.path() / "environ");
			std::string variables((std::istreambuf_iterator<char>(environment)), {});
			count += variables.find(mark) != std::string::npos && !ProcessGone(std::stoi(name));
		}
		return count;
	}

	// Has to match the path that the application makes for itself from XDG_RUNTIME_DIR, as the raw
	// peers connect here without asking the roster.
	std::string SocketPath()
	{
		return fRoot + "/run/quibo/" + quibo::signature_file_name(kSignature) + ".sock";
	}

	std::string fRoot;
	std::vector<pid_t> fKill;
};

TEST_F(IpcTest, LaunchDeliversTheLaunchMessageFirstAndAnswersBySignature)
{
	EXPECT_FALSE(be_roster->IsRunning(kSignature));
	pid_t team = Launch();
	ASSERT_GT(team, 0);
	BMessage count(FourCC("cnt?")), reply;
	// The application reports the code of the first message it handled. It has to be "lado",
	// although this request was sent as soon as the signature was running.
	ASSERT_EQ(BMessenger(kSignature).SendMessage(&count, &reply, kWatchdog, kWatchdog), B_OK);
	int32 first = 0;
	EXPECT_EQ(reply.FindInt32("first", &first), B_OK);
	EXPECT_EQ(uint32(first), FourCC("lado"));
	BMessage pong;
	ASSERT_EQ(Ping(kWatchdog, kWatchdog, &pong), B_OK);
	int32 pid = 0;
	EXPECT_EQ(pong.FindInt32("pid", &pid), B_OK);
	// The pid in the answer shows that the process which replied is the one that Launch()
	// reported.
	EXPECT_EQ(pid, team);
	EXPECT_EQ(be_roster->TeamFor(kSignature), team);
	EXPECT_NE(ParentOf(team), getpid()) << "launched detached: never our child, never our zombie";
	EXPECT_TRUE(BMessenger("APPLICATION/X-VND.QUIBO-TESTAPP").IsValid())
	        << "signatures are case-insensitive";

	// A second launch hands its message to the running instance.
	BMessage again(FourCC("lado")), command(FourCC("prev"));
	again.AddMessage("msg", &command);
	// The status says that no new process was started, yet the message still has to arrive, which
	// the log shows a moment later.
	EXPECT_EQ(be_roster->Launch(kSignature, &again), B_ALREADY_RUNNING);
	EXPECT_TRUE(WaitUntil([&] { return CountLog("msg lado prev") == 1; }));
	EXPECT_EQ(CountLog("msg lado next"), 1);
	EXPECT_EQ(CountLog("ready"), 1);

	std::string exec;
	EXPECT_EQ(be_roster->FindApp(kSignature, &exec), B_OK);
	// The Exec line of a .desktop file may hold field codes such as %f; they have to be gone from
	// the command.
	EXPECT_EQ(exec.find('%'), std::string::npos) << exec;
	EXPECT_EQ(be_roster->Launch("application/x-vnd.Nobody"), B_ENTRY_NOT_FOUND);
}

TEST_F(IpcTest, StaleSocketOfACrashedInstanceIsRecovered)
{
	pid_t team = Launch();
	// SIGKILL cannot be caught, so the application has no chance to remove its socket file.
	kill(team, SIGKILL);
	ASSERT_TRUE(WaitUntil([&] { return ProcessGone(team); }));
	struct stat info;
	EXPECT_EQ(stat(SocketPath().c_str(), &info), 0) << "the crash left its socket";
	// The file is still there at this point, so running has to mean that somebody answers behind
	// it, not that the path exists.
	EXPECT_TRUE(WaitUntil([] { return !be_roster->IsRunning(kSignature); }));
	EXPECT_EQ(Ping(), B_BAD_PORT_ID);
	pid_t second = Launch();
	EXPECT_NE(second, team);
	EXPECT_EQ(Ping(), B_OK);
}

TEST_F(IpcTest, TimeoutsHoldAgainstABusyOrAStoppedPeer)
{
	pid_t team = Launch();
	ASSERT_EQ(Ping(), B_OK);
	BMessage freeze(FourCC("frez"));
	// Frozen for 400 ms, while the ping below waits 50 ms for its answer. Returning within 300 ms
	// shows that the timeout ended the wait and not the thaw.
	freeze.AddInt64("us", 400000);
	ASSERT_EQ(BMessenger(kSignature).SendMessage(&freeze), B_OK);
	bigtime_t start = quibo::real_time();
	EXPECT_EQ(Ping(kWatchdog, 50000), B_TIMED_OUT);
	EXPECT_LT(quibo::real_time() - start, 300000);
	EXPECT_EQ(Ping(), B_OK);

	kill(team, SIGSTOP);
	// The signal takes effect a little later than kill() returns; a ping sent before that could
	// still be answered.
	ASSERT_TRUE(WaitUntil([&] { return ProcessState(team) == 'T'; }));
	start = quibo::real_time();
	// Here the delivery limit of 100 ms has to end the call, not the 10 seconds allowed for the
	// reply. Together with the note below that makes about 200 ms, well under the second allowed.
	EXPECT_EQ(Ping(100000, kWatchdog), B_TIMED_OUT);
	BMessage note(FourCC("note"));
	EXPECT_EQ(BMessenger(kSignature).SendMessage(&note, BMessenger(), 100000), B_TIMED_OUT);
	EXPECT_LT(quibo::real_time() - start, 1000000);
	kill(team, SIGCONT);
	// This answer shows that the application is handling messages again. Only then does the
	// missing note in the log mean something.
	EXPECT_EQ(Ping(), B_OK);
	EXPECT_EQ(CountLog("msg note"), 0) << "a message whose delivery timed out is not delivered";
}

TEST_F(IpcTest, AGoneTargetGivesBadPortId)
{
	pid_t team = Launch();
	BMessenger messenger(kSignature);
	EXPECT_TRUE(messenger.IsValid());
	BMessage freeze(FourCC("frez")), reply;
	// Five seconds, so that the application is still busy when it is killed and cannot answer
	// first.
	freeze.AddInt64("us", 5000000);
	std::atomic<status_t> waiting{B_OK};
	// A synchronous send blocks its thread, so it gets one of its own. It uses freeze and waiting
	// by reference, and is joined before either goes out of scope.
	std::thread sender([&] {
		BMessage answer;
		waiting = BMessenger(kSignature).SendMessage(&freeze, &answer, kWatchdog, kWatchdog);
	});
	// The log line proves that the request was taken in, so the kill hits a sender that waits for
	// a reply and not one still delivering.
	EXPECT_TRUE(WaitUntil([&] { return CountLog("frozen") == 1; }));
	kill(team, SIGKILL);
	sender.join();
	EXPECT_EQ(waiting, B_BAD_PORT_ID) << "a waiter learns that its peer died";
	ASSERT_TRUE(WaitUntil([&] { return ProcessGone(team); }));
	EXPECT_FALSE(messenger.IsValid());
	EXPECT_EQ(messenger.SendMessage(FourCC("note")), B_BAD_PORT_ID);
	BMessage ping(FourCC("ping"));
	EXPECT_EQ(messenger.SendMessage(&ping, &reply), B_BAD_PORT_ID);
}

TEST_F(IpcTest, TwentyConcurrentStartsLeaveOneInstanceAndDeliverEveryStart)
{
	std::string exec;
	ASSERT_EQ(be_roster->FindApp(kSignature, &exec), B_OK);
	// Keeps the command up to its first space, so the path of the program may not contain one.
	std::string program = exec.substr(0, exec.find(' '));
	std::vector<pid_t> children;
	for (int i = 0; i < 20; i++) {
		std::string tag = "tag-" + std::to_string(i);
		char* argv[] = {program.data(), tag.data(), nullptr};
		pid_t pid;
		// Spawned directly and not through the roster, so the twenty processes have to settle
		// among themselves which one stays.
		ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
		children.push_back(pid);
		fKill.push_back(pid);
	}
	// Nineteen hand their start over and exit 0; one stays.
	int exited = 0;
	pid_t winner = -1;
	ASSERT_TRUE(WaitUntil([&] {
		for (pid_t& pid : children) {
			int status;
			// WNOHANG lets the loop pass over children that still run. A reaped one is set to -1
			// through the reference, so that it is not waited for again and the one left over can
			// be told apart below.
			if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
				EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
				pid = -1;
				exited++;
			}
		}
		return exited == 19;
	}));
	for (pid_t pid : children) {
		if (pid > 0)
			winner = pid;
	}
	EXPECT_EQ(be_roster->TeamFor(kSignature), winner);
	// Counts the starts handed over as well as the winner's own arguments; the loop below then
	// makes sure that no tag was lost or came twice.
	ASSERT_TRUE(WaitUntil([&] { return CountLog("argv tag-") == 20; })) << CountLog("argv");
	EXPECT_EQ(CountLog("ready"), 1);
	for (int i = 0; i < 20; i++)
		EXPECT_EQ(CountLine("argv tag-" + std::to_string(i)), 1);
	BMessenger(kSignature).SendMessage(B_QUIT_REQUESTED);
	int status;
	// Spawned here, the winner is a child of this process and stays a zombie until it is waited
	// for.
	EXPECT_EQ(waitpid(winner, &status, 0), winner);
}

TEST_F(IpcTest, FilesOnTheCommandLineArriveAsOneRefsMessageAlsoWhenHandedOver)
{
	std::string exec;
	ASSERT_EQ(be_roster->FindApp(kSignature, &exec), B_OK);
	std::string program = exec.substr(0, exec.find(' '));
	// The space in the name shows that a path travels as one argument and is not split on the way.
	std::string song = fRoot + "/song one.ogg", other = fRoot + "/two.ogg";
	std::ofstream(song) << "x";
	std::ofstream(other) << "x";
	// Takes the arguments by value, so the pointers put into argv stay valid until posix_spawn()
	// returns. The list has to end with a null pointer.
	auto start = [&](std::vector<std::string> arguments) {
		std::vector<char*> argv{program.data()};
		for (std::string& argument : arguments)
			argv.push_back(argument.data());
		argv.push_back(nullptr);
		pid_t pid;
		EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
		fKill.push_back(pid);
		return pid;
	};
	// The switch stands between the two files on purpose: it has to arrive as an argument, and the
	// files still together in one message.
	pid_t first = start({song, "--verbose", other});
	ASSERT_TRUE(WaitUntil([] { return be_roster->IsRunning(kSignature); }));
	EXPECT_TRUE(WaitUntil([&] { return CountLine("ref " + other) == 1; }));
	EXPECT_EQ(CountLine("ref " + song), 1);
	EXPECT_EQ(CountLine("argv --verbose"), 1);
	BMessage count(FourCC("cnt?")), reply;
	ASSERT_EQ(BMessenger(kSignature).SendMessage(&count, &reply, kWatchdog, kWatchdog), B_OK);
	int32 first_what = 0;
	reply.FindInt32("first", &first_what);
	EXPECT_EQ(uint32(first_what), B_REFS_RECEIVED) << "both files in one message";

	pid_t second = start({other});
	int status;
	ASSERT_EQ(waitpid(second, &status, 0), second);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	// The first instance logged this file once at its own start, so a count of 2 means that the
	// second start handed it over.
	EXPECT_TRUE(WaitUntil([&] { return CountLine("ref " + other) == 2; }));
	EXPECT_EQ(be_roster->TeamFor(kSignature), first);
	BMessenger(kSignature).SendMessage(B_QUIT_REQUESTED);
	EXPECT_EQ(waitpid(first, &status, 0), first);
}

// Replies to an asynchronous send come back to the handler named for them.
class Collector : public BLooper
{
public:
	void MessageReceived(BMessage* message) override { fLast = message->what; }
	// Written by the looper's thread and read by the test's, hence atomic.
	std::atomic<uint32> fLast{0};
};

TEST_F(IpcTest, RepliesToAnAsynchronousSendReachTheReplyHandler)
{
	Launch();
	// Made with new because Quit() deletes the looper; one on the stack would be destroyed twice.
	auto* collector = new Collector;
	collector->Run();
	BMessage ping(FourCC("ping"));
	// The send returns without the answer, which reaches the collector later on its own thread.
	ASSERT_EQ(BMessenger(kSignature).SendMessage(&ping, collector), B_OK);
	EXPECT_TRUE(WaitUntil([&] { return collector->fLast == FourCC("pong"); }));
	collector->Lock();
	collector->Quit();
}

TEST_F(IpcTest, GarbageDisconnectsThePeerAndTheApplicationGoesOn)
{
	Launch();
	BMessage valid(FourCC("note"));
	std::string frame = Frame(valid);
	std::string badBody = frame;
	// Offset 28, the first byte after the length and the header. The frame itself is well formed,
	// so only unflattening its body can reveal the damage.
	badBody[4 + 24] = 'X'; // the flattened message's magic
	std::string hugeLength = frame;
	// Announces 4294967295 bytes, the largest value the field can hold.
	memset(hugeLength.data(), 0xff, 4);
	const std::string inputs[] = {"not a frame at all, just words\n", badBody, hugeLength,
	                              std::string(40, '\0')};
	for (const std::string& input : inputs) {
		int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		strcpy(address.sun_path, SocketPath().c_str());
		ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
		timeval limit = {5, 0};
		setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
		ASSERT_GT(send(fd, input.data(), input.size(), MSG_NOSIGNAL), 0);
		char byte;
		// 0 is an orderly end of the stream. If the application kept the connection open, recv()
		// would return -1 after 5 seconds.
		EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "the application hung up";
		close(fd);
		EXPECT_EQ(Ping(), B_OK);
	}
	EXPECT_EQ(CountLog("msg note"), 0);
}

TEST_F(IpcTest, APeerOfAnotherUserIsRefused)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to act as another user; PeerCheck covers the check itself";
	Launch();
	ASSERT_EQ(Ping(), B_OK);
	// Let "nobody" reach the socket at all, so that only the user check stops it.
	for (const std::string& path : {fRoot, fRoot + "/run", fRoot + "/run/quibo"})
		chmod(path.c_str(), 0755);
	// Connecting to a Unix socket takes write permission on its file.
	chmod(SocketPath().c_str(), 0777);
	BMessage note(FourCC("note"));
	std::string frame = Frame(note);
	// Prepared before the fork: the process may have other threads, whose locks the child would
	// inherit as they stand, so the child should do little more than system calls.
	std::string path = SocketPath();
	pid_t child = fork();
	if (child == 0) {
		// The group goes first, because once the user is no longer root the group cannot be
		// changed any more.
		if (setgid(65534) != 0 || setuid(65534) != 0)
			_exit(3);
		int fd = socket(AF_UNIX, SOCK_STREAM, 0);
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		strcpy(address.sun_path, path.c_str());
		if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
			_exit(4);
		send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
		timeval limit = {5, 0};
		setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
		char byte;
		ssize_t got = recv(fd, &byte, 1, 0);
		// Either sign of a hang-up counts, since closing a connection with unread data may show as
		// a reset. _exit() leaves without running the exit handlers of the test program, and codes
		// 3, 4 and 5 tell which step failed.
		_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 5);
	}
	int status;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "connected, then was hung up on";
	EXPECT_EQ(Ping(), B_OK);
	EXPECT_EQ(CountLog("msg note"), 0);
}

// Peers that send requests and never read the answers lose their own
// connection; everyone else is answered at once meanwhile.
TEST_F(IpcTest, PeersThatNeverReadDoNotStopTheAnswers)
{
	pid_t team = Launch();
	ASSERT_EQ(Ping(), B_OK);
	BMessage ping(FourCC("ping"));
	std::string request = Frame(ping, 2, 7);
	std::vector<int> peers;
	for (int i = 0; i < 6; i++) {
		int fd = ConnectRaw(SocketPath(), true);
		ASSERT_GE(fd, 0);
		int small = 4096;
		setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
		peers.push_back(fd);
	}
	// Requests, round after round, while the answers pile up unread; until
	// the application hangs up on each of them.
	std::atomic<int> dropped{0};
	std::thread flood([&] {
		// Used by the flood thread alone; only dropped is shared with the test.
		std::vector<bool> gone(peers.size(), false);
		bigtime_t deadline = quibo::real_time() + kWatchdog;
		while (dropped < int(peers.size()) && quibo::real_time() < deadline) {
			for (size_t i = 0; i < peers.size(); i++) {
				if (gone[i])
					continue;
				// The sockets do not block, so one peer that is full does not hold up the others
				// in the round.
				ssize_t sent = send(peers[i], request.data(), request.size(), MSG_NOSIGNAL);
				if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) {
					gone[i] = true;
					dropped++;
				} else if (sent < 0) {
					snooze(200);
				}
			}
		}
	});
	for (int round = 0; round < 3; round++) {
		bigtime_t start = quibo::real_time();
		// Sent while the flood is still running. Each round has 100 ms, so an application that
		// waited on a peer that does not read would be noticed.
		EXPECT_EQ(Ping(kWatchdog, kWatchdog), B_OK);
		EXPECT_LT(quibo::real_time() - start, 100000) << "round " << round;
	}
	bigtime_t took;
	EXPECT_EQ(RunTool(std::string("quibo-hey ") + kSignature + " get Name", &took), 0)
	        << ToolOutput();
	EXPECT_NE(ToolOutput().find("quibo-test-app"), std::string::npos) << ToolOutput();
	// A process start included; the answer itself takes well under 100 ms.
	EXPECT_LT(took, 2000000);
	flood.join();
	EXPECT_EQ(dropped.load(), 6) << "a peer that never reads is dropped";
	for (int fd : peers)
		close(fd);
	// 0 would mean that the process is gone. The ping after it shows that it also still answers.
	EXPECT_EQ(ProcessState(team) == 0, false);
	EXPECT_EQ(Ping(), B_OK);
}

// A length that announces a frame costs nothing until its bytes come.
TEST_F(IpcTest, AnnouncedFramesCostNoMemoryUntilTheyArrive)
{
	pid_t team = Launch();
	ASSERT_EQ(Ping(), B_OK);
	long before = StatusField(team, "VmRSS");
	ASSERT_GT(before, 0);
	// One byte short of 64 MiB. Were the memory taken on announcement, 30 peers would cost close
	// to 1.9 GiB.
	uint32 announced = (64u << 20) - 1;
	char header[4 + 24] = {};
	memcpy(header, &announced, 4);
	header[4] = 1;
	std::vector<int> peers;
	for (int i = 0; i < 30; i++) {
		int fd = ConnectRaw(SocketPath());
		ASSERT_GE(fd, 0);
		// Odd peers send only the length and even ones the whole header, so both stages of reading
		// a frame are covered.
		ASSERT_EQ(send(fd, header, i % 2 ? 4 : sizeof(header), MSG_NOSIGNAL),
		          ssize_t(i % 2 ? 4 : sizeof(header)));
		peers.push_back(fd);
	}
	ASSERT_EQ(Ping(), B_OK);
	// Growth would show within moments; a second without it is enough.
	long after = before;
	// Success here is the wait running out: the condition describes the growth that must not come.
	// after keeps the highest value seen, so a short peak counts too.
	EXPECT_FALSE(WaitUntil(
	        [&] {
		        after = std::max(after, StatusField(team, "VmRSS"));
		        // VmRSS is given in kB, so the bound is 50 MiB, less than a single one of the
		        // announced frames.
		        return after - before >= 50 * 1024;
	        },
	        1000000))
	        << after - before << " kB more than " << before;
	for (int fd : peers)
		close(fd);
	EXPECT_EQ(Ping(), B_OK);
}

// Idle connections cost no thread each; past the limit the oldest go, and
// honest commands still get through.
TEST_F(IpcTest, TwoThousandIdlePeersCostNoThreadsAndCommandsGoOn)
{
	if (!RaiseDescriptorLimit(2200))
		GTEST_SKIP() << "cannot open 2,000 connections here";
	pid_t team = Launch();
	ASSERT_EQ(Ping(), B_OK);
	std::vector<int> peers;
	for (int i = 0; i < 2000; i++) {
		int fd = ConnectRaw(SocketPath());
		ASSERT_GE(fd, 0) << i << ": " << strerror(errno);
		peers.push_back(fd);
	}
	// A new connection, accepted behind the two thousand: the silent ones
	// make way for it.
	quibo::remote_reset();
	ASSERT_EQ(Ping(), B_OK);
	// With a thread for each connection the number would grow with the peers.
	EXPECT_LT(StatusField(team, "Threads"), 30);
	int hungUp = 0;
	for (int fd : peers) {
		char byte;
		// Nothing was ever sent to these peers, so 0 means hung up on, and -1 a connection that is
		// still held.
		hungUp += recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
	}
	EXPECT_GE(hungUp, 2000 - quibo::kMaxConnections) << "the oldest idle peers went";
	BMessage note(FourCC("note"));
	EXPECT_EQ(BMessenger(kSignature).SendMessage(&note, BMessenger(), kWatchdog), B_OK);
	EXPECT_EQ(RunTool(std::string("quibo-hey ") + kSignature + " get Name"), 0) << ToolOutput();
	EXPECT_TRUE(WaitUntil([&] { return CountLog("msg note") == 1; }));
	for (int fd : peers)
		close(fd);
	EXPECT_EQ(Ping(), B_OK);
}

// A thousand senders at once, each on a connection of its own, are all
// answered; past the limit of connections they wait their turn.
TEST_F(IpcTest, AThousandConcurrentSendersAreAllAnswered)
{
	if (!RaiseDescriptorLimit(1200))
		GTEST_SKIP() << "cannot open 1,000 connections here";
	Launch();
	ASSERT_EQ(Ping(), B_OK);
	BMessage ping(FourCC("ping"));
	std::vector<int> senders;
	for (int i = 0; i < 1000; i++) {
		int fd = ConnectRaw(SocketPath());
		ASSERT_GE(fd, 0) << i;
		std::string request = Frame(ping, 2, uint64(i) + 1);
		// A Unix socket takes data before the other side has accepted it, so the request waits
		// together with its connection.
		ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
		senders.push_back(fd);
	}
	std::vector<pollfd> pollers;
	for (int fd : senders)
		pollers.push_back({fd, POLLIN, 0});
	int answered = 0;
	bigtime_t deadline = quibo::real_time() + kWatchdog;
	while (answered < 1000 && quibo::real_time() < deadline) {
		if (poll(pollers.data(), pollers.size(), 100) <= 0)
			continue;
		for (pollfd& poller : pollers) {
			if (poller.fd < 0 || !(poller.revents & (POLLIN | POLLHUP)))
				continue;
			char reply[4 + 24];
			// Reads just the length and the header, 28 bytes, and leaves the body. MSG_WAITALL
			// waits for all of them if they come in pieces.
			ssize_t got = recv(poller.fd, reply, sizeof(reply), MSG_WAITALL);
			EXPECT_EQ(got, ssize_t(sizeof(reply)));
			EXPECT_EQ(reply[4], 5) << "a reply";
			int32 status;
			// The status stands at offset 4 of the header, which is 8 when the length in front is
			// counted.
			memcpy(&status, reply + 8, 4);
			EXPECT_EQ(status, B_OK);
			close(poller.fd);
			// poll() passes over negative descriptors, so the entry can stay in place, and the
			// cleanup below does not close it a second time.
			poller.fd = -1;
			answered++;
		}
	}
	EXPECT_EQ(answered, 1000);
	for (pollfd& poller : pollers) {
		if (poller.fd >= 0)
			close(poller.fd);
	}
	EXPECT_EQ(Ping(), B_OK);
}

// A runtime folder that is a link, or that belongs to someone else, ends the
// start with its path and the reason; a launch then reports failure, so
// that pressing a key again does not stack up deaf programs.
TEST_F(IpcTest, ARefusedRuntimeFolderEndsTheStartAndLaunchesFail)
{
	std::string exec;
	ASSERT_EQ(be_roster->FindApp(kSignature, &exec), B_OK);
	std::string program = exec.substr(0, exec.find(' '));
	std::string folder = fRoot + "/run/quibo";
	struct {
		const char* name;
		// Puts the refused folder in place and returns false where that cannot be done, in which
		// case the case is passed over.
		std::function<bool()> refuse;
		const char* reason;
	} cases[] = {
	        {"link",
	         [&] {
		         // The target is a proper private folder of the same user, so the link itself is
		         // the only thing to object to.
		         mkdir((fRoot + "/elsewhere").c_str(), 0700);
		         return symlink((fRoot + "/elsewhere").c_str(), folder.c_str()) == 0;
	         },
	         "symbolic link"},
	        {"foreign",
	         [&] {
		         if (geteuid() != 0)
			         return false; // only root can give a folder away
		         return mkdir(folder.c_str(), 0700) == 0 &&
		                chown(folder.c_str(), 65534, 65534) == 0;
	         },
	         "belongs to user 65534"},
	};
	for (auto& c : cases) {
		SCOPED_TRACE(c.name);
		// Clears what an earlier case left behind. On a link this removes the link and not the
		// folder it points to.
		std::system(("rm -rf " + folder).c_str());
		if (!c.refuse())
			continue;
		quibo::remote_reset();
		std::string command = "timeout 20 " + program + " 2>" + fRoot + "/stderr";
		int status = std::system(command.c_str());
		ASSERT_TRUE(WIFEXITED(status));
		// timeout would report 124 for a program it had to end, so 1 shows that the program gave
		// up by itself.
		EXPECT_EQ(WEXITSTATUS(status), 1);
		std::ifstream file(fRoot + "/stderr");
		std::string said((std::istreambuf_iterator<char>(file)), {});
		EXPECT_NE(said.find(folder), std::string::npos) << said;
		EXPECT_NE(said.find(c.reason), std::string::npos) << said;
		for (int press = 0; press < 3; press++) {
			EXPECT_EQ(RunTool(std::string("quibo-send --to ") + kSignature + " --launch next"), 1)
			        << ToolOutput();
			EXPECT_NE(ToolOutput().find("cannot launch"), std::string::npos) << ToolOutput();
		}
		EXPECT_EQ(CountLog("ready"), 0) << "no instance ran";
		// The log shows only instances that became ready; this one also catches processes that
		// stayed behind without getting that far.
		EXPECT_EQ(CountRunning(program), 0);
	}
}

TEST(PeerCheck, OnlyTheExpectedUserPasses)
{
	int fds[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
	pid_t pid = -1;
	// Both ends of the pair belong to this process, so the peer has our own user and pid.
	EXPECT_EQ(quibo::check_peer(fds[0], geteuid(), &pid), B_OK);
	EXPECT_EQ(pid, getpid());
	EXPECT_EQ(quibo::check_peer(fds[0], geteuid() + 1), B_PERMISSION_DENIED);
	close(fds[0]);
	close(fds[1]);
}

TEST(SignatureFileName, CannotLeaveTheFolder)
{
	struct {
		const char* signature;
		const char* expected;
	} cases[] = {
	        {"application/x-vnd.Quorbin-QuiboKeyboard-Player",
	         "application_x-vnd.quorbin-quibokeyboard-player"},
	        {"../../etc/passwd", "_._.._etc_passwd"},
	        {"..", "_."},
	};
	for (auto& c : cases)
		EXPECT_EQ(quibo::signature_file_name(c.signature), c.expected);
	std::string longName = quibo::signature_file_name(std::string(300, 'a').c_str());
	// The name also has to fit, with its folder and ".sock", into the 108 bytes that Linux allows
	// for a socket path.
	EXPECT_LE(longName.size(), 80u);
	EXPECT_FALSE(quibo::valid_signature(""));
	EXPECT_FALSE(quibo::valid_signature("bad\nsignature"));
}

} // namespace
