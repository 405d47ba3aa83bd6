// The idle check on an injected clock. The application is not running: the
// test calls Pulse itself and looks for the quit request in the queue.
#include "AppHarness.h"
#include "HeadlessEnvironment.h"
#include "QuiboPlayer.h"
#include "app/AppDefs.h"
#include "app/MessageQueue.h"
#include "app/Messenger.h"
#include "kernel/OS.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace quibo::test;

namespace
{

// Atomic because the test thread moves the time while other threads, such as the player's looper,
// may read it through FakeClock.
std::atomic<bigtime_t> gNow{1000000000};

bigtime_t FakeClock()
{
	return gNow.load();
}

const bigtime_t kStart = 1000000000;

class IdleTest : public testing::Test
{
protected:
	void SetUp() override
	{
		IsolateEnvironment(fFolder);
		// The clock is set back and installed before the application is built, so its idle time
		// counts from kStart and not from where the last test left off.
		gNow = kStart;
		set_system_time_source(FakeClock);
		fApp = std::make_unique<AppHarness>();
	}

	void TearDown() override
	{
		// The application goes before the clock does, so it never sees time jump between the two
		// sources.
		fApp.reset();
		set_system_time_source(nullptr);
	}

	// Only looks: the request stays in the queue, so a check for false has to come before the
	// pulse that queues it.
	bool QuitQueued() const
	{
		BMessageQueue* queue = fApp->App()->MessageQueue();
		queue->Lock();
		bool queued = queue->FindMessage(B_QUIT_REQUESTED, 0) != nullptr;
		queue->Unlock();
		return queued;
	}

	// Takes microseconds since kStart, not since the last pulse.
	void PulseAt(bigtime_t sinceStart)
	{
		gNow = kStart + sinceStart;
		fApp->App()->Pulse();
	}

	// Asks the player directly, past the application, so that only what Pulse learns of the player
	// can restart the idle time, not a command.
	void LoadInPlayer(bool play)
	{
		std::string path = fFolder / "tone.wav";
		WriteWav(path, 20000);
		entry_ref ref = RefFor(path);
		BMessage load(FourCC("load")), reply;
		load.AddRef("ref", &ref);
		load.AddBool("play", play);
		BMessenger(fApp->App()->Player()).SendMessage(&load, &reply, 5000000, 5000000);
		ASSERT_EQ(fApp->PlayerStatus(), play ? FourCC("play") : FourCC("paus"));
	}

	void EjectInPlayer()
	{
		BMessage eject(FourCC("ejct")), reply;
		BMessenger(fApp->App()->Player()).SendMessage(&eject, &reply, 5000000, 5000000);
	}

	TempFolder fFolder;
	std::unique_ptr<AppHarness> fApp;
};

TEST_F(IdleTest, EmptyPlayerQuitsOnlyAfterSixtySeconds)
{
	// One microsecond short of the limit; the next pulse is exactly on it and already quits.
	PulseAt(59999999);
	EXPECT_FALSE(QuitQueued());
	PulseAt(60000000);
	EXPECT_TRUE(QuitQueued());
}

// A busy player, or one that does not answer, restarts the 60 seconds.
struct BusyCase {
	const char* name;
	bool load;
	bool play;
	bool gone;
};

class BusyTest : public IdleTest, public testing::WithParamInterface<BusyCase>
{
};

TEST_P(BusyTest, RestartsTheIdleTime)
{
	if (GetParam().load)
		LoadInPlayer(GetParam().play);
	if (GetParam().gone) {
		BMessenger player(fApp->App()->Player());
		player.SendMessage(B_QUIT_REQUESTED);
		// Pulse must meet a player that is gone, not one still on its way out.
		ASSERT_TRUE(WaitUntil([&] { return !player.IsValid(); }));
	}
	PulseAt(60000000);
	EXPECT_FALSE(QuitQueued());
	// With no player left there is nothing to eject, so the second half does not apply.
	if (GetParam().gone)
		return;

	EjectInPlayer();
	// The busy pulse at 60 s began a new count: 119999999 is one microsecond short of it,
	// 120000000 completes it.
	PulseAt(60000000 + 59999999);
	EXPECT_FALSE(QuitQueued());
	PulseAt(60000000 + 60000000);
	EXPECT_TRUE(QuitQueued());
}

const BusyCase kBusyCases[] = {
        {"Playing", true, true, false},
        {"Paused", true, false, false},
        {"NoAnswer", false, false, true},
};

INSTANTIATE_TEST_SUITE_P(Player, BusyTest, testing::ValuesIn(kBusyCases),
                         [](const testing::TestParamInfo<BusyCase>& info) {
	                         return std::string(info.param.name);
                         });

TEST_F(IdleTest, CommandsRestartTheIdleTime)
{
	gNow = kStart + 30000000;
	// No thread takes messages from the queue here, so the test handles the command itself, with
	// the looper locked as its own thread would have it.
	fApp->App()->Lock();
	BMessage next(FourCC("next"));
	fApp->App()->MessageReceived(&next);
	fApp->App()->Unlock();
	// Only 30 s after the command at 30 s; the 60 s are full at 90 s.
	PulseAt(60000000);
	EXPECT_FALSE(QuitQueued());
	PulseAt(90000000);
	EXPECT_TRUE(QuitQueued());
}

} // namespace
