/*
 * Plays the part of logind on the bus at a given address, from a thread that runs the connection.
 * An Inhibit call makes a pipe: the caller is sent the write end and the read end is kept, so a
 * hang-up on it shows that the caller let go. The test's thread and the bus thread share atomics
 * and, under fLock, the read ends and the last request.
 */
#include "LoginStandIn.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>

namespace quibo::test
{

namespace
{

const char* const kPath = "/org/freedesktop/login1";
const char* const kInterface = "org.freedesktop.login1.Manager";

struct Context {
	LoginStandIn* self;
	std::mutex* lock;
	std::vector<UniqueFd>* readEnds;
	std::string* lastInhibit;
	std::atomic<int>* inhibitors;
};

int Inhibit(sd_bus_message* call, void* data, sd_bus_error*)
{
	auto* context = static_cast<Context*>(data);
	const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
	int r = sd_bus_message_read(call, "ssss", &what, &who, &why, &mode);
	if (r < 0)
		return r;
	int ends[2];
	if (pipe2(ends, O_CLOEXEC) != 0)
		return -errno;
	UniqueFd writeEnd(ends[1]);
	{
		std::lock_guard<std::mutex> lock(*context->lock);
		context->readEnds->emplace_back(ends[0]);
		*context->lastInhibit = std::string(what) + " " + mode;
	}
	// The reply carries a copy of the write end; ours goes with writeEnd.
	r = sd_bus_reply_method_return(call, "h", writeEnd.Get());
	context->inhibitors->fetch_add(1);
	return r;
}

const sd_bus_vtable kVTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
        SD_BUS_VTABLE_END,
};

} // namespace

LoginStandIn::LoginStandIn(const std::string& address) : fThread([this, address] { Run(address); })
{
	// Waits up to 5 seconds, 500 times 10 ms, for the name to be taken; a failed start sets fQuit
	// and ends the wait early.
	for (int i = 0; i < 500 && !fServing.load() && !fQuit.load(); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

LoginStandIn::~LoginStandIn()
{
	fQuit = true;
	fThread.join();
}

std::string LoginStandIn::LastInhibit()
{
	std::lock_guard<std::mutex> lock(fLock);
	return fLastInhibit;
}

bool LoginStandIn::Released(int index)
{
	std::lock_guard<std::mutex> lock(fLock);
	if (index < 0 || size_t(index) >= fReadEnds.size())
		return false;
	// With a timeout of 0 this does not block. POLLHUP comes once every copy of the write end is
	// closed.
	pollfd fd = {fReadEnds[size_t(index)].Get(), POLLIN, 0};
	return poll(&fd, 1, 0) == 1 && (fd.revents & POLLHUP) != 0;
}

void LoginStandIn::PrepareForSleep(bool sleeping)
{
	fSignal = sleeping ? 1 : 0;
}

void LoginStandIn::Run(const std::string& address)
{
	sd_bus* bus = nullptr;
	if (sd_bus_new(&bus) < 0) {
		fQuit = true;
		return;
	}
	sd_bus_set_address(bus, address.c_str());
	sd_bus_set_bus_client(bus, 1);
	Context context{this, &fLock, &fReadEnds, &fLastInhibit, &fInhibitors};
	if (sd_bus_start(bus) < 0 ||
	    sd_bus_add_object_vtable(bus, nullptr, kPath, kInterface, kVTable, &context) < 0 ||
	    sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) {
		sd_bus_flush_close_unref(bus);
		fQuit = true;
		return;
	}
	fServing = true;
	while (!fQuit.load()) {
		// Taking the value leaves -1, nothing to send, so a request is emitted once; of two made
		// before this line runs, the later one wins.
		int sleeping = fSignal.exchange(-1);
		if (sleeping >= 0)
			sd_bus_emit_signal(bus, kPath, kInterface, "PrepareForSleep", "b", sleeping);
		while (sd_bus_process(bus, nullptr) > 0) {
		}
		// The wait is at most 20 ms, which bounds how late a signal or fQuit is noticed on an idle
		// bus.
		sd_bus_wait(bus, 20000);
	}
	sd_bus_flush_close_unref(bus);
}

} // namespace quibo::test
