// DeferredPost: posts one message to a target a set time after it is armed,
// from a thread of its own, so that the target's looper does the work in
// its own time and on its own thread. Arming while armed changes nothing:
// the message goes out at most one delay after the first of a run of calls.
// Arm may name a delay of its own for that one message (a retry's back-off).
//
// Made and destroyed by its owner (the application); Arm() is thread-safe.
// The destructor stops the thread and waits for it; it never waits for room
// in the target's queue for longer than one short delivery timeout.
#pragma once

#include "app/Messenger.h"
#include "kernel/Mutex.h"

#include <condition_variable>
#include <thread>

class DeferredPost
{
public:
	DeferredPost(const BMessenger& target, uint32 code, bigtime_t delay);
	~DeferredPost();

	void Arm();
	void Arm(bigtime_t delay);

	DeferredPost(const DeferredPost&) = delete;
	DeferredPost& operator=(const DeferredPost&) = delete;

private:
	void Loop();

	const BMessenger fTarget;
	const uint32 fCode;
	const bigtime_t fDelay;
	quibo::Mutex fLock;
	std::condition_variable fChanged;
	bool fArmed GUARDED_BY(fLock) = false;
	bigtime_t fArmedDelay GUARDED_BY(fLock) = 0;
	bool fQuit GUARDED_BY(fLock) = false;
	std::thread fThread;
};
