// DeferredPost: one message a delay after the first of a run of Arm calls,
// retried while the target's queue is full, and none once its owner ends.
#include "DeferredPost.h"

#include "AppHarness.h"
#include "app/Looper.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using quibo::test::WaitUntil;

namespace
{

const uint32 kPosted = FourCC("tPST");
const uint32 kHold = FourCC("tHLD");

// Counts what it gets; holds its thread in kHold until released.
class Target : public BLooper
{
public:
	explicit Target(int32 capacity = 100) : BLooper("target", B_NORMAL_PRIORITY, capacity) {}

	void MessageReceived(BMessage* message) override
	{
		if (message->what == kPosted)
			fCount++;
		if (message->what != kHold)
			return;
		std::unique_lock lock(fLock);
		fHeld = true;
		fChanged.notify_all();
		fChanged.wait(lock, [this] { return fReleased; });
	}

	void WaitUntilHeld()
	{
		std::unique_lock lock(fLock);
		fChanged.wait(lock, [this] { return fHeld; });
	}

	void Release()
	{
		std::lock_guard lock(fLock);
		fReleased = true;
		fChanged.notify_all();
	}

	std::atomic<int> fCount{0};

private:
	std::mutex fLock;
	std::condition_variable fChanged;
	bool fHeld = false;
	bool fReleased = false;
};

class DeferredPostTest : public testing::Test
{
protected:
	void Start(Target* target)
	{
		fTarget = target;
		fTarget->Run();
	}
	void TearDown() override
	{
		if (fTarget) {
			fTarget->Release();
			if (fTarget->Lock())
				fTarget->Quit();
		}
	}
	Target* fTarget = nullptr;
};

TEST_F(DeferredPostTest, ArmingWhileArmedPostsOnce)
{
	Start(new Target);
	DeferredPost post(BMessenger(fTarget), kPosted, 100000);
	for (int i = 0; i < 3; i++)
		post.Arm();
	ASSERT_TRUE(WaitUntil([&] { return fTarget->fCount >= 1; }, 5000));
	// A second run of calls gets a message of its own, and nothing was
	// left over from the first.
	post.Arm();
	ASSERT_TRUE(WaitUntil([&] { return fTarget->fCount >= 2; }, 5000));
	EXPECT_EQ(fTarget->fCount, 2);
}

TEST_F(DeferredPostTest, EndingWhileArmedPostsNothing)
{
	Start(new Target);
	auto start = std::chrono::steady_clock::now();
	{
		DeferredPost post(BMessenger(fTarget), kPosted, 60000000);
		post.Arm();
	}
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
	BMessage barrier(FourCC("tBAR")), reply;
	BMessenger(fTarget).SendMessage(&barrier, &reply, 5000000, 5000000);
	EXPECT_EQ(fTarget->fCount, 0);
}

TEST_F(DeferredPostTest, FullQueueIsTriedAgain)
{
	Start(new Target(1));
	BMessenger target(fTarget);
	target.SendMessage(kHold);
	fTarget->WaitUntilHeld();
	target.SendMessage(FourCC("tFIL")); // the one place of the queue
	DeferredPost post(target, kPosted, 10000);
	post.Arm();
	// Several delivery attempts time out while the queue stays full (the
	// wait only sets that up; what is checked is the arrival after it).
	std::this_thread::sleep_for(std::chrono::milliseconds(350));
	fTarget->Release();
	EXPECT_TRUE(WaitUntil([&] { return fTarget->fCount == 1; }, 5000));
}

} // namespace
