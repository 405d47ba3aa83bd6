// What the player's tests share: a watcher looper that keeps what it
// receives, and a fixture with a running player registered to it.
#pragma once

#include "QuiboPlayer.h"
#include "SyntheticExtractor.h"
#include "app/Looper.h"
#include "app/Message.h"
#include "app/Messenger.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

constexpr bigtime_t kWatchdog = 5000000;

// Keeps a copy of every message; thread-safe.
class Watcher : public BLooper
{
public:
	Watcher() : BLooper("watcher") {}
	void MessageReceived(BMessage* message) override;

	// Waits until every message sent to the watcher before the call has
	// been handled.
	void Sync();
	// Waits (bounded) for the count-th message with the code; false on timeout.
	bool WaitFor(uint32 what, size_t count = 1);
	std::vector<BMessage> Messages();
	std::vector<BMessage> Messages(uint32 what);
	void Clear();

private:
	std::mutex fLock;
	std::condition_variable fChanged;
	std::vector<BMessage> fMessages;
};

// Keeps a looper's thread busy in a handler of its own for the scope, so
// that what is posted meanwhile waits in the looper's queue.
class LooperBlocker : public BHandler
{
public:
	explicit LooperBlocker(BLooper* looper);
	~LooperBlocker() override;
	void MessageReceived(BMessage* message) override;

private:
	BLooper* fLooper;
	std::mutex fLock;
	std::condition_variable fChanged;
	bool fInside = false;
	bool fReleased = false;
};

class PlayerTest : public testing::Test
{
protected:
	static void SetUpTestSuite();
	void SetUp() override;
	void TearDown() override;

	// A synchronous request; the reply.
	BMessage Request(const BMessage& request);
	BMessage Request(uint32 what) { return Request(BMessage(what)); }
	status_t Load(const entry_ref& ref, bool play = false);
	uint32 Status() { return Request(PlayerProtocol::kGetStatus).what; }
	// Reports the watcher has got once every earlier report reached it.
	std::vector<BMessage> Reports();
	entry_ref Synthetic(const std::string& name, const std::string& tracks);
	entry_ref Tone(const std::string& name, double seconds, const std::string& options = "");
	void DestroyPlayer();
	Watcher* StartWatcher();

	quibo::testing::TempFolder fFolder;
	QuiboPlayer* fPlayer = nullptr;
	BMessenger fMessenger;
	Watcher* fWatcher = nullptr;
	std::vector<Watcher*> fWatchers;
};
