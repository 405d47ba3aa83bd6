/*
 * Runs BLoopers on their own threads and drives them from the test thread through BMessenger,
 * checking order, replies, timeouts, quitting and scripting. A typical test creates a looper with
 * new, runs it, sends to it and ends it by Lock and Quit, or by a quit message; quitting deletes
 * the looper, so its pointer must not be used afterwards. Recorder notes the codes it handles
 * under its own mutex, which lets the test thread read them while the looper works. Where nothing
 * signals the test, it polls with WaitUntil, so a hang turns into a failure.
 */
#include "app/Looper.h"

#include "app/AppDefs.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "kernel/RealTime.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace
{

// In microseconds, so 5 seconds. It bounds waits that should end far sooner; a passing run does
// not sit it out.
constexpr bigtime_t kWatchdog = 5000000;

// Records what it handles; replies to 'ask?' with the count seen so far,
// drops 'drop', and blocks on 'wait' until the test opens the gate.
class Recorder : public BLooper
{
public:
	// The flag behind destroyed must outlive the looper, since the destructor writes to it. A
	// small capacity lets a test fill the port.
	explicit Recorder(std::atomic<bool>* destroyed = nullptr, int32 capacity = 200)
	    : BLooper("recorder", B_NORMAL_PRIORITY, capacity), fDestroyed(destroyed)
	{
	}
	~Recorder() override
	{
		if (fDestroyed)
			*fDestroyed = true;
	}

	void MessageReceived(BMessage* message) override
	{
		{
			// This guard must end before the dispatch below: Seen() takes the same mutex, which is
			// not recursive, so holding it through 'ask?' would deadlock. Recording first also
			// means that a request counts itself in its own answer.
			std::lock_guard<std::mutex> guard(fLock);
			fSeen.push_back(message->what);
		}
		if (message->what == FourCC("ask?")) {
			BMessage reply(FourCC("ansr"));
			reply.AddInt32("seen", int32(Seen().size()));
			message->SendReply(&reply);
		} else if (message->what == FourCC("code")) {
			message->SendReply(B_TIMED_OUT);
		} else if (message->what == FourCC("wait")) {
			std::unique_lock<std::mutex> guard(fLock);
			// Waiting releases fLock, so the test thread can still call Seen() and OpenGate(). The
			// predicate covers a gate opened before the wait began, and after 5 seconds the looper
			// goes on even with the gate shut.
			fGateChanged.wait_for(guard, std::chrono::seconds(5), [&] { return fGateOpen; });
			message->SendReply(FourCC("late"));
		} else if (message->what != FourCC("drop")) {
			BLooper::MessageReceived(message);
		}
	}

	std::vector<uint32> Seen()
	{
		std::lock_guard<std::mutex> guard(fLock);
		// Returns a copy made under the lock, so the caller can walk it while the looper thread
		// appends.
		return fSeen;
	}
	void OpenGate()
	{
		std::lock_guard<std::mutex> guard(fLock);
		// Set under the lock, so the change cannot fall between the waiter's check of the gate and
		// its going to sleep.
		fGateOpen = true;
		fGateChanged.notify_all();
	}

private:
	// Not owned; null when the test does not track destruction.
	std::atomic<bool>* fDestroyed;
	std::mutex fLock;
	std::condition_variable fGateChanged;
	bool fGateOpen = false;
	std::vector<uint32> fSeen;
};

// Polls about once a millisecond on the calling thread. The condition is tested before the clock,
// so one that already holds succeeds without a sleep.
bool WaitUntil(const std::function<bool()>& condition)
{
	bigtime_t deadline = quibo::real_time() + kWatchdog;
	while (!condition()) {
		if (quibo::real_time() > deadline)
			return false;
		snooze(1000);
	}
	return true;
}

// Quits a running looper from the test thread.
void QuitLooper(BLooper* looper)
{
	// A failed ASSERT returns from this helper and not from the calling test, which then carries
	// on.
	ASSERT_TRUE(looper->Lock());
	looper->Quit();
}

TEST(Looper, PostThenSynchronousRequestIsHandledInOrder)
{
	auto* looper = new Recorder;
	looper->Run();
	BMessenger messenger(looper);
	for (int i = 0; i < 50; i++)
		ASSERT_EQ(looper->PostMessage(FourCC("post")), B_OK);
	BMessage request(FourCC("ask?")), reply;
	ASSERT_EQ(messenger.SendMessage(&request, &reply), B_OK);
	EXPECT_EQ(reply.what, FourCC("ansr"));
	EXPECT_TRUE(reply.IsReply());
	int32 seen = 0;
	EXPECT_EQ(reply.FindInt32("seen", &seen), B_OK);
	// 50 posts plus the request itself, recorded before it is answered, make 51.
	EXPECT_EQ(seen, 51) << "every earlier post came first";
	QuitLooper(looper);
}

TEST(Looper, RepliesCarryACodeOrNoReplyWhenDropped)
{
	auto* looper = new Recorder;
	looper->Run();
	BMessenger messenger(looper);
	struct {
		const char* send;
		uint32 expected;
	} cases[] = {{"code", uint32(B_TIMED_OUT)}, {"drop", B_NO_REPLY}, {"zzzz", B_NO_REPLY}};
	for (auto& c : cases) {
		// FourCC takes an array of five chars, four and the terminator. The pointer has lost that
		// size and the cast restores it, so the strings in the table must be exactly four
		// characters long.
		BMessage request(FourCC(*reinterpret_cast<const char(*)[5]>(c.send))), reply;
		// The status tells of delivery, so it is B_OK even for 'drop', which is never answered;
		// the missing answer shows up as the reply's code.
		ASSERT_EQ(messenger.SendMessage(&request, &reply, kWatchdog, kWatchdog), B_OK) << c.send;
		EXPECT_EQ(reply.what, c.expected) << c.send;
	}
	QuitLooper(looper);
}

TEST(Looper, RepliesToAnAsynchronousSendGoToTheReplyHandler)
{
	auto* server = new Recorder;
	auto* client = new Recorder;
	server->Run();
	client->Run();
	BMessage request(FourCC("ask?"));
	ASSERT_EQ(BMessenger(server).SendMessage(&request, client), B_OK);
	// The send does not wait for an answer. It arrives later as an ordinary message on the
	// client's thread, hence the polling.
	EXPECT_TRUE(WaitUntil([&] {
		auto seen = client->Seen();
		return !seen.empty() && seen[0] == FourCC("ansr");
	}));
	QuitLooper(server);
	QuitLooper(client);
}

TEST(Looper, ReplyTimeoutExpiresOnABusyLooper)
{
	auto* looper = new Recorder;
	looper->Run();
	BMessenger messenger(looper);
	BMessage request(FourCC("wait")), reply(FourCC("keep"));
	bigtime_t start = quibo::real_time();
	// The third argument limits delivery and the fourth the wait for a reply: 50000 is 50 ms, far
	// less than the looper can spend in 'wait'.
	EXPECT_EQ(messenger.SendMessage(&request, &reply, kWatchdog, 50000), B_TIMED_OUT);
	EXPECT_GE(quibo::real_time() - start, 50000);
	EXPECT_EQ(reply.what, FourCC("keep")) << "a failed send leaves the reply alone";
	looper->OpenGate(); // the late reply goes nowhere and harms nothing
	BMessage ask(FourCC("ask?"));
	// Handled on the same thread after 'wait', so an answer here also shows that the looper got
	// past its late reply.
	EXPECT_EQ(messenger.SendMessage(&ask, &reply, kWatchdog, kWatchdog), B_OK);
	EXPECT_EQ(reply.what, FourCC("ansr"));
	QuitLooper(looper);
}

TEST(Looper, FullPortRefusesPostsAndTimesOutSends)
{
	auto* looper = new Recorder(nullptr, 5);
	looper->Run();
	ASSERT_TRUE(looper->Lock()); // the looper cannot handle messages meanwhile
	BMessenger messenger(looper);
	// The looper's thread takes this one and blocks on the lock.
	ASSERT_EQ(looper->PostMessage(FourCC("post")), B_OK);
	ASSERT_TRUE(WaitUntil([&] { return looper->MessageQueue()->IsEmpty(); }));
	int posted = 1;
	while (looper->PostMessage(FourCC("post")) == B_OK && posted < 10)
		posted++;
	// One message is in the looper's hands and five fill the port, 1 + 5 = 6.
	EXPECT_EQ(posted, 6);
	EXPECT_EQ(looper->PostMessage(FourCC("post")), B_WOULD_BLOCK);
	BMessage message(FourCC("post")), reply;
	bigtime_t start = quibo::real_time();
	// The cast picks the overload with a reply handler; a bare nullptr would fit the BMessage one
	// as well.
	EXPECT_EQ(messenger.SendMessage(&message, static_cast<BHandler*>(nullptr), 30000), B_TIMED_OUT);
	EXPECT_EQ(messenger.SendMessage(&message, &reply, 30000, kWatchdog), B_TIMED_OUT);
	// Two sends of 30 ms, one after the other. The second fails at delivery, so its long reply
	// timeout never starts to matter.
	EXPECT_GE(quibo::real_time() - start, 60000);
	looper->Unlock();
	EXPECT_TRUE(WaitUntil([&] { return looper->Seen().size() == size_t(posted); }));
	QuitLooper(looper);
}

TEST(Looper, MessengerBecomesInvalidWhenItsLooperQuits)
{
	std::atomic<bool> destroyed{false};
	auto* looper = new Recorder(&destroyed);
	looper->Run();
	BMessenger messenger(looper);
	// NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what is tested
	BMessenger copy = messenger;
	EXPECT_TRUE(messenger.IsValid());
	EXPECT_TRUE(messenger == copy);
	EXPECT_TRUE(messenger.IsTargetLocal());
	BLooper* target = nullptr;
	messenger.Target(&target);
	EXPECT_EQ(target, looper);
	// Quit through a message: the looper deletes itself on its own thread.
	EXPECT_EQ(messenger.SendMessage(B_QUIT_REQUESTED), B_OK);
	// From here on looper dangles; the test goes on with the messengers and the flag alone.
	EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }));
	EXPECT_FALSE(messenger.IsValid());
	EXPECT_FALSE(messenger.LockTarget());
	EXPECT_EQ(messenger.SendMessage(FourCC("post")), B_BAD_PORT_ID);
	BMessage message(FourCC("ask?")), reply;
	EXPECT_EQ(messenger.SendMessage(&message, &reply), B_BAD_PORT_ID);
	EXPECT_FALSE(BMessenger().IsValid());
}

TEST(Looper, QuitFromAnotherThreadAnswersWaitingSendersWithNoReply)
{
	std::atomic<bool> destroyed{false};
	auto* looper = new Recorder(&destroyed);
	looper->Run();
	// Holding the lock stalls the looper on the first post, so the request sent later stays in the
	// queue until Quit.
	ASSERT_TRUE(looper->Lock());
	BMessenger messenger(looper);
	ASSERT_EQ(looper->PostMessage(FourCC("post")), B_OK);
	ASSERT_TRUE(WaitUntil([&] { return looper->MessageQueue()->IsEmpty(); }));
	// Both start at values that differ from the expected ones, so a sender that stored nothing
	// cannot pass.
	std::atomic<status_t> status{B_ERROR};
	std::atomic<uint32> what{0};
	std::thread sender([&] {
		BMessage message(FourCC("ask?")), reply;
		status = messenger.SendMessage(&message, &reply, kWatchdog, kWatchdog);
		what = reply.what;
	});
	// Without this wait Quit could come before the request is queued, and the test would see a
	// failed send instead of an unanswered one.
	EXPECT_TRUE(WaitUntil([&] { return looper->MessageQueue()->CountMessages() >= 1; }));
	looper->Quit(); // the queued request dies unanswered
	sender.join();
	// Checked without polling: Quit called from another thread has to return after the deletion,
	// not before it.
	EXPECT_TRUE(destroyed);
	EXPECT_EQ(status, B_OK);
	EXPECT_EQ(what, B_NO_REPLY);
}

TEST(Looper, NeverRunLooperIsDeletedAtOnce)
{
	std::atomic<bool> destroyed{false};
	auto* looper = new Recorder(&destroyed);
	looper->Lock();
	looper->Quit();
	EXPECT_TRUE(destroyed);
}

class SelfSender : public BLooper
{
public:
	// Written on the looper's thread and read on the test's. It starts as B_OK, so the expected
	// error can come only from the nested send.
	std::atomic<status_t> result{B_OK};
	void MessageReceived(BMessage* message) override
	{
		if (message->what == FourCC("self")) {
			BMessage request(FourCC("ask?")), reply;
			// The answer would have to come from this very thread, which is busy here, so waiting
			// for it could never end.
			result = BMessenger(this).SendMessage(&request, &reply);
			// Replying after the result is stored means the test reads it once its own send has
			// returned.
			message->SendReply(B_OK);
		}
	}
};

TEST(Looper, SynchronousSendToItsOwnThreadFailsInsteadOfHanging)
{
	auto* looper = new SelfSender;
	looper->Run();
	BMessage message(FourCC("self")), reply;
	ASSERT_EQ(BMessenger(looper).SendMessage(&message, &reply, kWatchdog, kWatchdog), B_OK);
	EXPECT_EQ(looper->result, B_MESSAGE_TO_SELF);
	QuitLooper(looper);
}

TEST(Looper, LockedQueueCanBeSearchedAndEdited)
{
	auto* looper = new Recorder;
	looper->Run();
	ASSERT_TRUE(looper->Lock());
	EXPECT_TRUE(looper->IsLocked());
	EXPECT_EQ(looper->LockingThread(), find_thread(nullptr));
	// The looper takes this one and blocks on the lock, which leaves the next five in the queue
	// for editing.
	ASSERT_EQ(looper->PostMessage(FourCC("post")), B_OK);
	ASSERT_TRUE(WaitUntil([&] { return looper->MessageQueue()->IsEmpty(); }));
	const char* codes[] = {"eotr", "post", "eotr", "eotr", "last"};
	for (const char* code : codes)
		looper->PostMessage(FourCC(*reinterpret_cast<const char(*)[5]>(code)));
	BMessageQueue* queue = looper->MessageQueue();
	queue->Lock();
	int removed = 0;
	// Index 0 finds the next match after each removal. A removed message belongs to the caller,
	// who deletes it.
	while (BMessage* message = queue->FindMessage(FourCC("eotr"), 0)) {
		queue->RemoveMessage(message);
		delete message;
		removed++;
	}
	EXPECT_EQ(removed, 3);
	// The index counts matches of the code, not places in the queue: 'post' and 'last' remain, yet
	// there is no second 'last'.
	EXPECT_EQ(queue->FindMessage(FourCC("last"), 1), nullptr);
	EXPECT_NE(queue->FindMessage(FourCC("last"), 0), nullptr);
	queue->Unlock();
	looper->Unlock();
	EXPECT_TRUE(WaitUntil([&] {
		auto seen = looper->Seen();
		return !seen.empty() && seen.back() == FourCC("last");
	}));
	// The first 'post' was already in the looper's hands; the other two codes are what the edit
	// left.
	EXPECT_EQ(looper->Seen(),
	          (std::vector<uint32>{FourCC("post"), FourCC("post"), FourCC("last")}));
	QuitLooper(looper);
}

// A looper with one child handler reached through the "Child" property.
class Parent : public BLooper
{
public:
	// Claims the "Name" property and answers B_GET_PROPERTY with its own name, without looking at
	// the specifiers, so a request sent straight to it needs none.
	class Child : public BHandler
	{
	public:
		Child() : BHandler("child") {}
		void MessageReceived(BMessage* message) override
		{
			if (message->what == B_GET_PROPERTY) {
				BMessage reply(B_REPLY);
				reply.AddString("result", Name());
				reply.AddInt32("error", B_OK);
				message->SendReply(&reply);
				return;
			}
			BHandler::MessageReceived(message);
		}
		BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
		                           const char* property) override
		{
			if (strcmp(property, "Name") == 0)
				return this;
			return BHandler::ResolveSpecifier(message, index, specifier, what, property);
		}
	};
	Parent() { AddHandler(&fChild); }
	// The child is a member, not a heap object, so it is detached before it and the BLooper base
	// are destroyed.
	~Parent() override { RemoveHandler(&fChild); }
	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
	                           const char* property) override
	{
		if (strcmp(property, "Child") == 0) {
			// Popping makes the next specifier current, so the child is asked about "Name" and not
			// about "Child" again.
			message->PopSpecifier();
			return &fChild;
		}
		return BLooper::ResolveSpecifier(message, index, specifier, what, property);
	}

private:
	Child fChild;
};

TEST(Looper, SpecifiersAreResolvedHandlerByHandler)
{
	auto* looper = new Parent;
	looper->Run();
	BMessenger messenger(looper);
	BMessage get(B_GET_PROPERTY), reply;
	// Added from the inside out: this asks for the Name of the Child, and the last one added is
	// resolved first.
	get.AddSpecifier("Name");
	get.AddSpecifier("Child");
	ASSERT_EQ(messenger.SendMessage(&get, &reply, kWatchdog, kWatchdog), B_OK);
	const char* result;
	EXPECT_EQ(reply.FindString("result", &result), B_OK);
	EXPECT_STREQ(result, "child");

	BMessage unknown(B_GET_PROPERTY);
	unknown.AddSpecifier("Nothing");
	ASSERT_EQ(messenger.SendMessage(&unknown, &reply, kWatchdog, kWatchdog), B_OK);
	EXPECT_EQ(reply.what, B_MESSAGE_NOT_UNDERSTOOD);
	int32 error = 0;
	EXPECT_EQ(reply.FindInt32("error", &error), B_OK);
	EXPECT_EQ(error, B_BAD_SCRIPT_SYNTAX);
	QuitLooper(looper);
}

TEST(Looper, MessengerToAHandlerReachesThatHandler)
{
	auto* looper = new Parent;
	looper->Run();
	// Index 0 is the looper itself, so its first added handler is at 1.
	BHandler* child = looper->HandlerAt(1);
	ASSERT_NE(child, nullptr);
	status_t result;
	BMessenger messenger(child, nullptr, &result);
	EXPECT_EQ(result, B_OK);
	BMessage get(B_GET_PROPERTY), reply;
	ASSERT_EQ(messenger.SendMessage(&get, &reply, kWatchdog, kWatchdog), B_OK);
	const char* name;
	EXPECT_EQ(reply.FindString("result", &name), B_OK);
	EXPECT_STREQ(name, "child");
	// Belongs to no looper, so there is nothing for a messenger to deliver to.
	BHandler orphan;
	BMessenger none(&orphan, nullptr, &result);
	EXPECT_NE(result, B_OK);
	EXPECT_FALSE(none.IsValid());
	QuitLooper(looper);
}

} // namespace
