#include "AppHarness.h"

#include "MessageWindow.h"
#include "PlayStatusView.h"
#include "PlayStatusWindow.h"
#include "QuiboPlayList.h"
#include "QuiboPlayer.h"
#include "Relay.h"
#include "app/Messenger.h"
#include "interface/StringView.h"
#include "storage/Entry.h"
#include "storage/Path.h"

#include <chrono>
#include <gtest/gtest.h>

namespace quibo::test
{

namespace
{

const bigtime_t kTestTimeout = 10000000;
const uint32 kBarrier = FourCC("tBAR");

} // namespace

entry_ref RefFor(const std::string& path)
{
	entry_ref ref;
	EXPECT_EQ(BEntry(path.c_str()).GetRef(&ref), B_OK) << path;
	return ref;
}

std::string PathOf(const entry_ref& ref)
{
	BPath path(&ref);
	return path.Path() ? path.Path() : "";
}

bool WaitUntil(const std::function<bool()>& condition, int milliseconds)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
	while (!condition()) {
		if (std::chrono::steady_clock::now() > until)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return true;
}

AppHarness::AppHarness() : fApp(new QuiboApp()) {}

AppHarness::~AppHarness()
{
	Stop();
}

void AppHarness::Run()
{
	fThread = std::thread([app = fApp] { app->Run(); });
	// Until Run has begun, the constructing thread (this one) stands for the
	// application's, so its synchronous sends fail at once instead of
	// waiting. A barrier from another thread returns once the loop runs.
	std::thread([this] { Barrier(); }).join();
}

void AppHarness::Stop()
{
	if (!fApp)
		return;
	if (fThread.joinable()) {
		BMessenger(fApp).SendMessage(B_QUIT_REQUESTED);
		fThread.join();
	}
	delete fApp;
	fApp = nullptr;
}

void AppHarness::Barrier() const
{
	// A code nobody handles: the reply (B_NO_REPLY) comes once the looper
	// has handled everything queued before it.
	BMessage barrier(kBarrier), reply;
	status_t status = BMessenger(fApp).SendMessage(&barrier, &reply, kTestTimeout, kTestTimeout);
	// Without a running loop the send fails at once, by design; with one it
	// must wait, or what follows would read a state not yet reached.
	if (fThread.joinable()) {
		EXPECT_EQ(status, B_OK) << "the application did not answer the barrier";
	}
}

void AppHarness::Settle()
{
	// Commands post to the player through a relay, whose reports and
	// answers come back through another to the application, which may post
	// again (what waited behind a display, or the next file after 'eofn'),
	// and whose navigation waits for the looks of its threads.
	// A relay passes the barrier on with its reply path, so the answer
	// comes once the relay's target has handled it too. Settled: three
	// rounds in a row with nothing left for the player.
	auto rest = std::chrono::steady_clock::now() + std::chrono::microseconds(kTestTimeout);
	for (int quiet = 0; quiet < 3 && std::chrono::steady_clock::now() < rest;) {
		Barrier();
		for (BLooper* relay :
		     {static_cast<BLooper*>(fApp->Requests()), static_cast<BLooper*>(fApp->Reports())}) {
			BMessage relayed(kBarrier), reply;
			BMessenger(relay).SendMessage(&relayed, &reply, kTestTimeout, kTestTimeout);
		}
		size_t waiting = 1;
		if (fApp->Lock()) {
			waiting = fApp->WaitingOnPlayer() + (fApp->Navigating() ? 1 : 0);
			fApp->Unlock();
		}
		quiet = waiting == 0 ? quiet + 1 : 0;
	}
	Barrier();
}

void AppHarness::Send(BMessage* message)
{
	BMessenger(fApp).SendMessage(message);
	Settle();
}

void AppHarness::Send(uint32 code)
{
	BMessage message(code);
	Send(&message);
}

int64 AppHarness::PlayerTime() const
{
	BMessage query(FourCC("gtim")), reply;
	int64 time = -1;
	BMessenger(fApp->Player()).SendMessage(&query, &reply, kTestTimeout, kTestTimeout);
	reply.FindInt64("time", &time);
	return time;
}

uint32 AppHarness::PlayerStatus() const
{
	BMessage query(FourCC("gstt")), reply;
	BMessenger(fApp->Player()).SendMessage(&query, &reply, kTestTimeout, kTestTimeout);
	return reply.what;
}

std::string AppHarness::Text() const
{
	MessageWindow* window = fApp->Messages();
	if (!window->Lock())
		return "";
	std::string text = window->Text();
	window->Unlock();
	return text;
}

std::string AppHarness::Title() const
{
	PlayStatusWindow* window = fApp->StatusWindow();
	BMessage barrier(kBarrier), reply;
	BMessenger(window).SendMessage(&barrier, &reply, kTestTimeout, kTestTimeout);
	if (!window->Lock())
		return "";
	std::string title = window->StatusView()->TitleView()->Text();
	window->Unlock();
	return title;
}

entry_ref AppHarness::Current() const
{
	// After a barrier, and under the looper's lock: the player's reports
	// keep coming, and a message handled meanwhile may change it.
	Barrier();
	if (!fApp->Lock())
		return entry_ref();
	entry_ref current = fApp->CurrentRef();
	fApp->Unlock();
	return current;
}

std::vector<entry_ref> AppHarness::Entries() const
{
	Barrier();
	if (!fApp->Lock())
		return {};
	const auto& items = fApp->PlayList()->Items();
	std::vector<entry_ref> entries(items.begin(), items.end());
	fApp->Unlock();
	return entries;
}

BMessage RefsMessage(const std::vector<std::string>& paths, uint32 what, const char* field)
{
	BMessage message(what);
	for (const std::string& path : paths) {
		entry_ref ref = RefFor(path);
		message.AddRef(field, &ref);
	}
	return message;
}

} // namespace quibo::test
