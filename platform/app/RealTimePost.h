// quibo::RealTimePost: how a real-time thread (the sound output's) posts a
// bare code to a looper without allocating, locking or making a message.
// Post marks a preallocated slot and writes to an eventfd; a small relay
// thread ("real-time post") waits on it and posts the code to the looper
// as a message. Posts made before the relay took the slot come as one.
//
// Made and destroyed by the looper's owner, on any thread but the real-time
// one; the destructor joins the relay. Post is for any thread.
#pragma once

#include "app/Messenger.h"
#include "kernel/UniqueFd.h"

#include <atomic>
#include <thread>

class BLooper;

namespace quibo
{

class RealTimePost
{
public:
	RealTimePost(BLooper* looper, uint32 code);
	~RealTimePost();

	// Allocates nothing, takes no lock: a write to the eventfd when the
	// slot was empty.
	void Post();

	RealTimePost(const RealTimePost&) = delete;
	RealTimePost& operator=(const RealTimePost&) = delete;

private:
	void Relay();

	BMessenger fTarget;
	const uint32 fCode;
	UniqueFd fEvent;
	std::atomic<bool> fPending{false};
	std::atomic<bool> fQuit{false};
	std::thread fThread;
};

} // namespace quibo
