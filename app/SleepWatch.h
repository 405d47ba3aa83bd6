// SleepWatch: the login manager's sleep, for the application. It holds a
// delay inhibitor of logind (org.freedesktop.login1.Manager.Inhibit, "sleep",
// "delay") on the system bus, so that the machine waits for us before it
// sleeps. On PrepareForSleep(true) it asks the application (kSleepCode,
// answered once the player is paused and the state saved with its place)
// and waits for the answer at most kSleepAnswerTimeout; then it lets the
// inhibitor go, and sleep goes on. On waking (PrepareForSleep(false)) it
// takes a new one; the player stays paused.
//
// Made and destroyed by the application. Its thread, "logind watch", owns
// the bus connection and the inhibitor; it waits in poll on the bus and an
// eventfd only, so an idle player is never woken by it. Without a system
// bus or logind it says so in one line on standard error and ends. The
// destructor wakes the thread and joins it: at most kSleepAnswerTimeout when
// the thread is waiting for the application's answer.
#pragma once

#include "app/Messenger.h"
#include "kernel/UniqueFd.h"

#include <atomic>
#include <systemd/sd-bus.h>
#include <thread>

// Sent to the application by the watch, with a reply expected: pause,
// save the state with the place, then answer.
constexpr uint32 kSleepCode = FourCC("slep");
// How long the watch waits for that answer before it lets sleep go on.
constexpr bigtime_t kSleepAnswerTimeout = 2000000;

class SleepWatch
{
public:
	explicit SleepWatch(const BMessenger& application);
	~SleepWatch();

	SleepWatch(const SleepWatch&) = delete;
	SleepWatch& operator=(const SleepWatch&) = delete;

private:
	void Run();
	bool Connect();
	void Serve();
	void TakeInhibitor();
	static int Inhibited(sd_bus_message* reply, void* data, sd_bus_error* error);
	static int PrepareForSleep(sd_bus_message* signal, void* data, sd_bus_error* error);

	const BMessenger fApplication;
	UniqueFd fWake;
	std::atomic<bool> fQuit{false};
	// The bus thread's own.
	sd_bus* fBus = nullptr;
	UniqueFd fInhibitor;
	bool fInhibitAsked = false;
	std::thread fThread;
};
