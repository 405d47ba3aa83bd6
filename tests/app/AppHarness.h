// Runs a QuiboApp inside the test process, on a thread of its own, with a
// real player and playlist and headless windows, and waits for it to settle.
#pragma once

#include "QuiboApp.h"
#include "TestFiles.h"
#include "app/Message.h"
#include "storage/EntryRef.h"

#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// So that failed comparisons name the files.
inline void PrintTo(const entry_ref& ref, std::ostream* out)
{
	*out << ref.directoryPath << "/" << ref.name;
}

namespace quibo::test
{

entry_ref RefFor(const std::string& path);
std::string PathOf(const entry_ref& ref);

// Polls the condition every 10 ms for up to the given time.
bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 10000);

class AppHarness
{
public:
	AppHarness();
	~AppHarness();

	QuiboApp* App() const { return fApp; }
	void Run();
	// Ends Run and destroys the application (which saves its state).
	void Stop();

	// Hands the message to the application's looper and waits until it and
	// everything it caused in the player has been handled.
	void Send(BMessage* message);
	void Send(uint32 code);
	void Settle();

	uint32 PlayerStatus() const;
	// The player's play position in microseconds, -1 without a file.
	int64 PlayerTime() const;
	std::string Text() const;
	// The title that the play status window shows, once it has handled
	// what the player and the application sent it.
	std::string Title() const;
	entry_ref Current() const;
	std::vector<entry_ref> Entries() const;

private:
	void Barrier() const;

	QuiboApp* fApp;
	std::thread fThread;
};

BMessage RefsMessage(const std::vector<std::string>& paths, uint32 what = B_REFS_RECEIVED,
                     const char* field = "refs");

} // namespace quibo::test
