/*
 * Holds up the machine's sleep, on a thread of its own, until the application has answered or the
 * wait for it runs out. Connect subscribes to the sleep signal and asks for the inhibitor; Serve
 * then drives the bus, which calls Inhibited and PrepareForSleep on that same thread, so the bus
 * and inhibitor fields need no lock. The destructor reaches the thread through fQuit and the
 * eventfd alone, then joins it.
 */
#include "SleepWatch.h"

#include "app/Message.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace
{

const char* const kLogin = "org.freedesktop.login1";
const char* const kLoginPath = "/org/freedesktop/login1";
const char* const kLoginManager = "org.freedesktop.login1.Manager";

} // namespace

SleepWatch::SleepWatch(const BMessenger& application)
    : fApplication(application), fWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
	// Without the eventfd no thread is started, as the destructor could not wake it from poll.
	if (fWake)
		fThread = std::thread([this] { Run(); });
}

SleepWatch::~SleepWatch()
{
	if (!fThread.joinable())
		return;
	// Set before the write, so that the woken thread finds it true. The eventfd is not read back,
	// so it stays readable and a later poll returns at once too.
	fQuit = true;
	uint64_t one = 1;
	if (write(fWake.Get(), &one, sizeof(one)) < 0) {
		// Full only while a wake-up is pending already.
	}
	fThread.join();
}

void SleepWatch::Run()
{
	pthread_setname_np(pthread_self(), "logind watch");
	if (Connect())
		Serve();
	// Reached whichever way the watch ended, so a thread that has stopped no longer delays sleep.
	fInhibitor.Reset();
	if (fBus != nullptr)
		sd_bus_flush_close_unref(fBus);
	fBus = nullptr;
}

bool SleepWatch::Connect()
{
	int r = sd_bus_open_system(&fBus);
	if (r < 0) {
		fBus = nullptr;
		fprintf(stderr, "QuiboKeyboardPlayer: no system bus (%s); sleep is not watched\n",
		        strerror(-r));
		return false;
	}
	// Floating: the match lives as long as the connection.
	r = sd_bus_match_signal(fBus, nullptr, kLogin, kLoginPath, kLoginManager, "PrepareForSleep",
	                        PrepareForSleep, this);
	if (r < 0) {
		fprintf(stderr,
		        "QuiboKeyboardPlayer: cannot hear the login manager (%s); sleep is not "
		        "watched\n",
		        strerror(-r));
		return false;
	}
	// Asked for after the match is in place, so that no sleep is held up whose signal would go
	// unheard.
	TakeInhibitor();
	return fInhibitAsked;
}

void SleepWatch::TakeInhibitor()
{
	if (fInhibitor || fInhibitAsked)
		return;
	// Only sends the request; the reply reaches Inhibited through sd_bus_process in Serve. Until
	// then fInhibitAsked stops a second request.
	int r = sd_bus_call_method_async(fBus, nullptr, kLogin, kLoginPath, kLoginManager, "Inhibit",
	                                 Inhibited, this, "ssss", "sleep", "QuiboKeyboardPlayer",
	                                 "Pausing and keeping the place", "delay");
	fInhibitAsked = r >= 0;
	if (r < 0)
		fprintf(stderr,
		        "QuiboKeyboardPlayer: cannot ask the login manager (%s); sleep is not "
		        "watched\n",
		        strerror(-r));
}

int SleepWatch::Inhibited(sd_bus_message* reply, void* data, sd_bus_error*)
{
	auto* self = static_cast<SleepWatch*>(data);
	self->fInhibitAsked = false;
	if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
		fprintf(stderr, "QuiboKeyboardPlayer: no login manager (%s); sleep is not watched\n",
		        error->message != nullptr ? error->message : error->name);
		// Ends Serve by the same flag as the destructor.
		self->fQuit = true;
		return 0;
	}
	int fd = -1;
	// With no descriptor the watch goes on: a sleep signal still reaches the application, but
	// nothing delays the sleep for it.
	if (sd_bus_message_read(reply, "h", &fd) < 0 || fd < 0)
		return 0;
	// The message keeps its own descriptor until it goes.
	self->fInhibitor.Reset(fcntl(fd, F_DUPFD_CLOEXEC, 3));
	return 0;
}

int SleepWatch::PrepareForSleep(sd_bus_message* signal, void* data, sd_bus_error*)
{
	auto* self = static_cast<SleepWatch*>(data);
	int sleeping = 0;
	if (sd_bus_message_read(signal, "b", &sleeping) < 0)
		return 0;
	if (!sleeping) {
		// Awake again: the player stays paused, and the next sleep waits
		// for us again.
		self->TakeInhibitor();
		return 0;
	}
	BMessage request(kSleepCode), answer;
	// The result is not looked at: answered or timed out, the inhibitor is released next. Closing
	// its descriptor is what lets logind go on.
	self->fApplication.SendMessage(&request, &answer, kSleepAnswerTimeout, kSleepAnswerTimeout);
	self->fInhibitor.Reset();
	return 0;
}

void SleepWatch::Serve()
{
	while (!fQuit) {
		int r;
		// Empties the queue before poll: messages already read from the socket would not make it
		// readable again.
		while ((r = sd_bus_process(fBus, nullptr)) > 0 && !fQuit) {
		}
		if (r < 0) {
			fprintf(stderr,
			        "QuiboKeyboardPlayer: lost the system bus (%s); sleep is not "
			        "watched\n",
			        strerror(-r));
			return;
		}
		// A callback may have set fQuit without writing to the eventfd, so poll might not wake for
		// it.
		if (fQuit)
			return;
		pollfd fds[2] = {{fWake.Get(), POLLIN, 0}, {sd_bus_get_fd(fBus), POLLIN, 0}};
		// Includes POLLOUT while the bus has output waiting.
		int events = sd_bus_get_events(fBus);
		if (events > 0)
			fds[1].events = short(events);
		int timeout = -1;
		uint64_t until = UINT64_MAX;
		if (sd_bus_get_timeout(fBus, &until) >= 0 && until != UINT64_MAX) {
			timespec now;
			clock_gettime(CLOCK_MONOTONIC, &now);
			uint64_t nowUs = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
			// The bus gives an absolute monotonic time in microseconds and poll takes milliseconds
			// from now. Rounding up turns 1500 us into 2 ms; rounding down would wake too early
			// and loop until the time came.
			timeout = until <= nowUs ? 0 : int((until - nowUs + 999) / 1000);
		}
		if (poll(fds, 2, timeout) < 0 && errno != EINTR)
			return;
	}
}
