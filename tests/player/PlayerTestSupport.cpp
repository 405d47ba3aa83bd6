/*
 * Runs a QuiboPlayer on its own looper thread and collects what it sends, so that a test can make
 * a request, wait and compare messages. Watchers register with the player by a request; their
 * looper threads fill fMessages while the test thread reads it, both under the watcher's fLock.
 * Waits are bounded by kWatchdog, so a stuck looper fails a test and does not hang it. SetUp
 * starts the player first and TearDown ends it before the watchers, which can therefore still
 * receive its last messages.
 */
#include "PlayerTestSupport.h"

#include "kernel/OS.h"
#include "media/output/AudioOutput.h"

#include <chrono>
#include <cstdlib>

namespace
{
constexpr uint32 kSync = FourCC("sync");
}

void Watcher::MessageReceived(BMessage* message)
{
	// Answered but not stored, so a sync does not show up in Messages() or in the count of
	// WaitFor().
	if (message->what == kSync) {
		message->SendReply(B_OK);
		return;
	}
	std::lock_guard lock(fLock);
	fMessages.push_back(*message);
	fChanged.notify_all();
}

void Watcher::Sync()
{
	// A looper handles its queue in order, so the reply comes after the messages queued earlier
	// have been stored.
	BMessage request(kSync), reply;
	BMessenger(this).SendMessage(&request, &reply, kWatchdog, kWatchdog);
}

bool Watcher::WaitFor(uint32 what, size_t count)
{
	std::unique_lock lock(fLock);
	// Counts the whole list, so messages from before the call count too; call Clear() first to
	// wait for new ones.
	return fChanged.wait_for(lock, std::chrono::microseconds(kWatchdog), [&] {
		size_t found = 0;
		for (const BMessage& message : fMessages)
			found += message.what == what;
		return found >= count;
	});
}

std::vector<BMessage> Watcher::Messages()
{
	std::lock_guard lock(fLock);
	return fMessages;
}

std::vector<BMessage> Watcher::Messages(uint32 what)
{
	std::vector<BMessage> found;
	// Messages() locks fLock itself and returns a copy; holding the lock here would deadlock, as
	// std::mutex is not recursive.
	for (const BMessage& message : Messages()) {
		if (message.what == what)
			found.push_back(message);
	}
	return found;
}

void Watcher::Clear()
{
	std::lock_guard lock(fLock);
	fMessages.clear();
}

LooperBlocker::LooperBlocker(BLooper* looper) : BHandler("blocker"), fLooper(looper)
{
	fLooper->Lock();
	fLooper->AddHandler(this);
	// The looper cannot dispatch the message sent next while this thread holds its lock.
	fLooper->Unlock();
	BMessenger(this, fLooper).SendMessage(kSync);
	std::unique_lock lock(fLock);
	fChanged.wait_for(lock, std::chrono::microseconds(kWatchdog), [&] { return fInside; });
}

LooperBlocker::~LooperBlocker()
{
	{
		std::lock_guard lock(fLock);
		// The release must come before the looper is locked: its thread holds that lock while it
		// waits in MessageReceived.
		fReleased = true;
		fChanged.notify_all();
	}
	fLooper->Lock();
	fLooper->RemoveHandler(this);
	fLooper->Unlock();
}

void LooperBlocker::MessageReceived(BMessage*)
{
	std::unique_lock lock(fLock);
	fInside = true;
	fChanged.notify_all();
	fChanged.wait_for(lock, std::chrono::microseconds(kWatchdog), [&] { return fReleased; });
}

void PlayerTest::SetUpTestSuite()
{
	// QUIBO_AUDIO_SINK, when set, still chooses (benchmarks play through pulse).
	if (getenv("QUIBO_AUDIO_SINK") == nullptr)
		quibo::AudioOutput::SetSinkForTesting(quibo::AudioSink::kNull);
	quibo::testing::install_synthetic_extractor();
}

Watcher* PlayerTest::StartWatcher()
{
	Watcher* watcher = new Watcher;
	watcher->Run();
	fWatchers.push_back(watcher);
	BMessage request(PlayerProtocol::kRegister);
	request.AddMessenger("messenger", BMessenger(watcher));
	EXPECT_EQ(Request(request).what, uint32(B_OK));
	watcher->Sync(); // its first report has been handled
	return watcher;
}

void PlayerTest::SetUp()
{
	fPlayer = new QuiboPlayer("Player");
	fPlayer->Run();
	fMessenger = BMessenger(fPlayer);
	fWatcher = StartWatcher();
	ASSERT_TRUE(fWatcher->WaitFor(PlayerProtocol::kStatusReport));
	fWatcher->Clear();
}

void PlayerTest::DestroyPlayer()
{
	// Quit() needs the lock and deletes the looper. Clearing the pointer lets TearDown call this
	// again after a test has done so.
	if (fPlayer != nullptr && fPlayer->Lock())
		fPlayer->Quit();
	fPlayer = nullptr;
}

void PlayerTest::TearDown()
{
	DestroyPlayer();
	for (Watcher* watcher : fWatchers) {
		BMessenger messenger(watcher);
		if (messenger.LockTarget())
			watcher->Quit();
	}
}

BMessage PlayerTest::Request(const BMessage& request)
{
	// The reply's what field carries the result, which Load() and Status() return.
	BMessage copy(request), reply;
	status_t result = fMessenger.SendMessage(&copy, &reply, kWatchdog, kWatchdog);
	EXPECT_EQ(result, B_OK) << "request " << std::hex << request.what;
	return reply;
}

status_t PlayerTest::Load(const entry_ref& ref, bool play)
{
	BMessage request(PlayerProtocol::kLoad);
	request.AddRef("ref", &ref);
	request.AddBool("play", play);
	return status_t(Request(request).what);
}

std::vector<BMessage> PlayerTest::Reports()
{
	Status(); // every report of earlier requests is on its way
	fWatcher->Sync();
	return fWatcher->Messages(PlayerProtocol::kStatusReport);
}

entry_ref PlayerTest::Synthetic(const std::string& name, const std::string& tracks)
{
	return quibo::testing::ref_for(fFolder.Write(name, "quibo-synthetic-media\n" + tracks));
}

entry_ref PlayerTest::Tone(const std::string& name, double seconds, const std::string& options)
{
	std::string path = fFolder.File(name);
	EXPECT_TRUE(quibo::testing::make_tone(path, options, seconds));
	return quibo::testing::ref_for(path);
}
