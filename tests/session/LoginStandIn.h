// A stand-in for the login manager's Manager object on a private system
// bus: it owns org.freedesktop.login1, answers Inhibit with the write end of
// a pipe of its own (keeping the read end, which hangs up once every copy of
// the write end is closed), and emits PrepareForSleep when told. Its sd-bus
// connection lives on a thread of its own; the test's thread asks through
// atomics and reads what it saw. Owned by the test.
#pragma once

#include "kernel/UniqueFd.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quibo::test
{

class LoginStandIn
{
public:
	explicit LoginStandIn(const std::string& address);
	~LoginStandIn();

	// Whether the name was taken on the bus.
	bool IsServing() const { return fServing.load(); }
	// Inhibitors handed out so far, with the "what" and "mode" of the last.
	int Inhibitors() const { return fInhibitors.load(); }
	std::string LastInhibit();
	// Whether inhibitor number index (from 0) was let go: its pipe hung up.
	bool Released(int index);
	// PrepareForSleep(sleeping), sent from the stand-in's thread.
	void PrepareForSleep(bool sleeping);

	LoginStandIn(const LoginStandIn&) = delete;
	LoginStandIn& operator=(const LoginStandIn&) = delete;

private:
	void Run(const std::string& address);

	std::atomic<bool> fServing{false};
	std::atomic<bool> fQuit{false};
	std::atomic<int> fInhibitors{0};
	// -1: none to send; else the argument.
	std::atomic<int> fSignal{-1};
	std::mutex fLock;
	std::vector<UniqueFd> fReadEnds;
	std::string fLastInhibit;
	std::thread fThread;
};

} // namespace quibo::test
