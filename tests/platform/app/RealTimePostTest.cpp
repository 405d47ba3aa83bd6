// The real-time post: a code posted from another thread reaches the looper
// as a message; posts made while the looper is busy come as one, and the
// next post after that comes again; a full port delays the code, never
// loses it; a looper that is gone makes the post a no-op and the relay
// ends.
#include "app/RealTimePost.h"

#include "app/AppDefs.h"
#include "app/Looper.h"
#include "app/Message.h"
#include "kernel/OS.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace
{

constexpr bigtime_t kWatchdog = 5000000;
constexpr uint32 kCode = FourCC("rtpo");
constexpr uint32 kHold = FourCC("hold");

// Counts kCode; kHold keeps the thread busy until released.
class Counter : public BLooper
{
public:
	explicit Counter(int32 capacity = 100) : BLooper("counter", B_NORMAL_PRIORITY, capacity) {}

	void MessageReceived(BMessage* message) override
	{
		if (message->what == kCode) {
			fCount++;
			return;
		}
		if (message->what == kHold) {
			fHeld = true;
			for (bigtime_t until = system_time() + kWatchdog; !fRelease && system_time() < until;)
				snooze(1000);
			fHeld = false;
			return;
		}
		BLooper::MessageReceived(message);
	}

	bool WaitForCount(int32 count)
	{
		for (bigtime_t until = system_time() + kWatchdog; fCount < count && system_time() < until;)
			snooze(1000);
		return fCount >= count;
	}
	void Hold()
	{
		fRelease = false;
		PostMessage(kHold);
		for (bigtime_t until = system_time() + kWatchdog; !fHeld && system_time() < until;)
			snooze(1000);
	}

	std::atomic<int32> fCount{0};
	std::atomic<bool> fHeld{false};
	std::atomic<bool> fRelease{false};
};

void quit(Counter* counter)
{
	counter->Lock();
	counter->Quit();
}

// The looper's port holds one message, so while the looper is busy the
// relay holds the slot after its first code: whenever the relay runs
// between the posts, the hundred made meanwhile come as at most three codes
// (the one in the port, the one the relay waits to send, and one for the
// posts made after it took the slot), never as one each.
TEST(RealTimePost, CodesArriveAndPostsWhileBusyComeAsOne)
{
	auto* counter = new Counter(1);
	counter->Run();
	{
		quibo::RealTimePost post(counter, kCode);
		std::thread([&] { post.Post(); }).join();
		ASSERT_TRUE(counter->WaitForCount(1));

		counter->Hold();
		ASSERT_TRUE(counter->fHeld);
		std::thread([&] {
			for (int i = 0; i < 100; i++)
				post.Post();
		}).join();
		counter->fRelease = true;
		ASSERT_TRUE(counter->WaitForCount(2));
		EXPECT_LE(counter->fCount, 4) << "posts made while the looper was busy came apart";

		// A post after that comes again (or with a code still on its way).
		int32 before = counter->fCount;
		post.Post();
		EXPECT_TRUE(counter->WaitForCount(before + 1));
	}
	quit(counter);
}

TEST(RealTimePost, FullPortDelaysTheCodeAndAGoneLooperEndsTheRelay)
{
	auto* counter = new Counter(2);
	counter->Run();
	quibo::RealTimePost post(counter, kCode);
	counter->Hold();
	// The port is full with these: the relay waits and tries again.
	counter->PostMessage(FourCC("fill"));
	counter->PostMessage(FourCC("fill"));
	post.Post();
	snooze(250000);
	EXPECT_EQ(counter->fCount, 0);
	counter->fRelease = true;
	EXPECT_TRUE(counter->WaitForCount(1));

	quit(counter);
	post.Post(); // no looper: the relay sees it gone and ends; the destructor joins it
}

} // namespace
