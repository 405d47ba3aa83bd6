/*
 * Passes a code to a looper through one pending flag and an eventfd: Post() sets the flag and
 * wakes the Relay() thread, which clears it and does the sending that may block.
 */
#include "app/RealTimePost.h"

#include "app/Message.h"

#include <cerrno>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quibo
{

namespace
{

// A full port is tried again this often, until the looper takes it or goes.
constexpr bigtime_t kPostTimeout = 100000;

} // namespace

RealTimePost::RealTimePost(BLooper* looper, uint32 code)
    : fTarget(nullptr, looper), fCode(code), fEvent(eventfd(0, EFD_CLOEXEC))
{
	if (fEvent)
		fThread = std::thread(&RealTimePost::Relay, this);
}

RealTimePost::~RealTimePost()
{
	// The flag is set before the write, so the relay finds it when the write wakes it.
	fQuit.store(true);
	uint64 one = 1;
	if (fEvent) [[maybe_unused]]
		ssize_t written = write(fEvent.Get(), &one, sizeof(one));
	if (fThread.joinable())
		fThread.join();
}

void RealTimePost::Post()
{
	if (fPending.exchange(true))
		return;
	uint64 one = 1;
	if (write(fEvent.Get(), &one, sizeof(one)) < 0)
		fPending.store(false);
}

void RealTimePost::Relay()
{
	pthread_setname_np(pthread_self(), "real-time post");
	while (!fQuit.load()) {
		uint64 count = 0;
		if (read(fEvent.Get(), &count, sizeof(count)) < 0 && errno != EINTR)
			return;
		// The slot is emptied before sending, so a Post() during the send marks it again and is
		// not lost.
		while (!fQuit.load() && fPending.exchange(false)) {
			BMessage message(fCode);
			status_t result =
			        fTarget.SendMessage(&message, static_cast<BHandler*>(nullptr), kPostTimeout);
			// Marking the slot again makes the inner loop retry without another eventfd write.
			if (result == B_TIMED_OUT || result == B_WOULD_BLOCK)
				fPending.store(true);
			else if (result != B_OK)
				return; // the looper is gone
		}
	}
}

} // namespace quibo
