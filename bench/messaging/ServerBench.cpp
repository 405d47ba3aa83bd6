// The listening side of an application under many peers, for the builds
// named on the command line (for example an older build and this one, in
// one run): it starts each build's quibo-test-app in a private runtime
// folder and speaks the frames directly, so the same client measures every
// server. Prints, per build:
//   - the memory of one idle connection (VmRSS growth over 200 idle
//     connections, and the threads they cost);
//   - the time from 1,000 senders connecting at once to the last answer;
//   - the wait of one honest request (connect to answer) behind 5,000
//     connections that another program opened and holds silent.
//     bench_messaging_server BUILD_DIR...
#include "app/Message.h"
#include "kernel/OS.h"
#include "kernel/RealTime.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

constexpr int kIdle = 200;
constexpr int kSenders = 1000;
constexpr int kRuns = 5;
constexpr int kFlood = 5000;

long StatusField(pid_t pid, const std::string& name)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(status, line)) {
		if (line.rfind(name + ":", 0) == 0)
			return std::stol(line.substr(name.size() + 1));
	}
	return -1;
}

int Connect(const std::string& path)
{
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
	if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

std::string Request(uint64 id)
{
	BMessage ping(FourCC("ping"));
	std::string body;
	ping.Flatten(&body);
	uint32 length = uint32(24 + body.size());
	char header[24] = {};
	header[0] = 2; // a request: the sender waits for the reply
	memcpy(header + 8, &id, 8);
	int64 never = B_INFINITE_TIMEOUT;
	memcpy(header + 16, &never, 8);
	std::string frame(reinterpret_cast<const char*>(&length), 4);
	frame.append(header, 24);
	return frame + body;
}

// One request and its answer on a new connection; false when refused.
bool Ask(const std::string& path)
{
	int fd = Connect(path);
	if (fd < 0)
		return false;
	std::string request = Request(1);
	char reply[28];
	bool ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()) &&
	          recv(fd, reply, sizeof(reply), MSG_WAITALL) == ssize_t(sizeof(reply));
	close(fd);
	return ok;
}

// Microseconds from the first connect to the last answer; -1 on failure.
bigtime_t ServeSenders(const std::string& path)
{
	std::vector<pollfd> pollers;
	bigtime_t start = quibo::real_time();
	for (int i = 0; i < kSenders; i++) {
		int fd = Connect(path);
		if (fd < 0)
			return -1;
		std::string request = Request(uint64(i) + 1);
		if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
			return -1;
		pollers.push_back({fd, POLLIN, 0});
	}
	int answered = 0;
	bigtime_t deadline = start + 30000000;
	while (answered < kSenders && quibo::real_time() < deadline) {
		if (poll(pollers.data(), pollers.size(), 100) <= 0)
			continue;
		for (pollfd& poller : pollers) {
			if (poller.fd < 0 || !(poller.revents & (POLLIN | POLLHUP)))
				continue;
			char reply[28];
			recv(poller.fd, reply, sizeof(reply), MSG_WAITALL);
			close(poller.fd);
			poller.fd = -1;
			answered++;
		}
	}
	bigtime_t took = quibo::real_time() - start;
	for (pollfd& poller : pollers) {
		if (poller.fd >= 0)
			close(poller.fd);
	}
	return answered == kSenders ? took : -1;
}

void Measure(const std::string& build)
{
	char pattern[] = "/tmp/quibo-bench-server-XXXXXX";
	if (mkdtemp(pattern) == nullptr)
		return;
	std::string root = pattern;
	std::string program = build + "/bin/quibo-test-app";
	std::string runtime = "XDG_RUNTIME_DIR=" + root;
	std::vector<char*> environment;
	for (char** variable = environ; *variable; variable++) {
		if (strncmp(*variable, "XDG_RUNTIME_DIR=", 16) != 0 &&
		    strncmp(*variable, "QUIBO_TEST_LOG=", 15) != 0)
			environment.push_back(*variable);
	}
	environment.push_back(runtime.data());
	environment.push_back(nullptr);
	char* argv[] = {program.data(), nullptr};
	pid_t pid;
	if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environment.data()) != 0) {
		printf("%s: cannot start %s\n", build.c_str(), program.c_str());
		return;
	}
	std::string path = root + "/quibo/application_x-vnd.quibo-testapp.sock";
	bigtime_t deadline = quibo::real_time() + 5000000;
	while (!Ask(path) && quibo::real_time() < deadline)
		snooze(5000);

	long rssBefore = StatusField(pid, "VmRSS");
	long threadsBefore = StatusField(pid, "Threads");
	std::vector<int> idle;
	for (int i = 0; i < kIdle; i++)
		idle.push_back(Connect(path));
	Ask(path); // accepted behind them
	snooze(200000);
	long rssAfter = StatusField(pid, "VmRSS");
	long threadsAfter = StatusField(pid, "Threads");
	for (int fd : idle)
		close(fd);
	printf("%s\n  one idle connection: %.1f kB resident, %.2f threads  (%d connections: "
	       "VmRSS %ld -> %ld kB, threads %ld -> %ld)\n",
	       build.c_str(), double(rssAfter - rssBefore) / kIdle,
	       double(threadsAfter - threadsBefore) / kIdle, kIdle, rssBefore, rssAfter, threadsBefore,
	       threadsAfter);

	std::vector<bigtime_t> times;
	for (int run = 0; run < kRuns; run++) {
		snooze(100000); // the last run's connections are gone
		times.push_back(ServeSenders(path));
	}
	std::sort(times.begin(), times.end());
	printf("  %d concurrent senders, connect to last answer: median %.1f ms, worst %.1f ms "
	       "(%d runs)\n",
	       kSenders, times[times.size() / 2] / 1000.0, times.back() / 1000.0, kRuns);

	std::vector<bigtime_t> waits;
	for (int run = 0; run < 3; run++) {
		std::vector<int> flood;
		for (int i = 0; i < kFlood; i++)
			flood.push_back(Connect(path));
		bigtime_t start = quibo::real_time();
		bool answered = Ask(path);
		waits.push_back(answered ? quibo::real_time() - start : -1);
		for (int fd : flood) {
			if (fd >= 0)
				close(fd);
		}
		snooze(300000); // the server lets the flood go
	}
	std::sort(waits.begin(), waits.end());
	printf("  an honest request behind %d silent connections: median %.1f ms, worst %.1f ms "
	       "(%zu runs)\n",
	       kFlood, waits[waits.size() / 2] / 1000.0, waits.back() / 1000.0, waits.size());
	kill(pid, SIGTERM);
	waitpid(pid, nullptr, 0);
	std::system(("rm -rf " + root).c_str());
}

} // namespace

int main(int argc, char** argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: bench_messaging_server BUILD_DIR...\n");
		return 2;
	}
	rlimit limit;
	getrlimit(RLIMIT_NOFILE, &limit);
	limit.rlim_cur =
	        std::min<rlim_t>(std::max<rlim_t>(limit.rlim_cur, kFlood + 2048), limit.rlim_max);
	setrlimit(RLIMIT_NOFILE, &limit);
	for (int i = 1; i < argc; i++)
		Measure(argv[i]);
	return 0;
}
