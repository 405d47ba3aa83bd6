// Shared by the display tests: a test FatalError (prints the text and ends
// the process with status 255, for death tests), a stand-in player looper,
// bounded waits, a window owner that quits the window at the end, and the
// play status window with a stand-in player.
#pragma once

#include "PlayStatusWindow.h"
#include "app/Looper.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "interface/Window.h"
#include "storage/Entry.h"

#include <functional>
#include <mutex>
#include <string>

namespace displaytest
{

// Runs a shell command; its standard output, and its exit status when asked.
std::string Shell(const std::string& command, int* status = nullptr);

// Waits (in small steps, at most the given time) until the condition holds.
bool Eventually(const std::function<bool()>& condition, int milliseconds = 5000);

// Locks the window for a scope.
struct Locked {
	explicit Locked(BWindow* window) : fWindow(window) { fWindow->Lock(); }
	~Locked() { fWindow->Unlock(); }
	BWindow* fWindow;
};

// Quits the window (and so deletes it) when the owner goes.
template <typename Window>
class Owned
{
public:
	explicit Owned(Window* window = nullptr) : fWindow(window) {}
	~Owned() { Reset(); }
	Owned(const Owned&) = delete;
	Owned& operator=(const Owned&) = delete;
	void Reset(Window* window = nullptr)
	{
		if (fWindow) {
			fWindow->Lock();
			fWindow->Quit();
		}
		fWindow = window;
	}
	Window* operator->() const { return fWindow; }
	Window* get() const { return fWindow; }

private:
	Window* fWindow;
};

// A player looper that answers 'rgcb' with a bare code (0, or the given
// code) after sending the new watcher a status report with 'emty', and
// sends its watcher whatever the test asks.
class FakePlayer : public BLooper
{
public:
	explicit FakePlayer(uint32 replyCode = 0);
	void MessageReceived(BMessage* message) override;
	// Sends the message to the registered watcher and waits until the
	// watcher's window has handled it.
	void Report(BMessage* message);
	BMessenger Watcher();

private:
	uint32 fReplyCode;
	std::mutex fLock;
	BMessenger fWatcher;
};

// A folder of its own under the build tree (where user xattrs work), removed
// at the end.
class TempDir
{
public:
	TempDir();
	~TempDir();
	const std::string& Path() const { return fPath; }

private:
	std::string fPath;
};

// The play status window with a stand-in player, showing one file.
class StatusWindow
{
public:
	StatusWindow()
	{
		fPlayer = new FakePlayer();
		fPlayer->Run();
		fWindow.Reset(new PlayStatusWindow(fPlayer));
	}
	~StatusWindow()
	{
		fWindow.Reset();
		fPlayer->Lock();
		fPlayer->Quit();
	}
	void Show(const std::string& path, uint32 status)
	{
		entry_ref ref;
		BEntry(path.c_str()).GetRef(&ref);
		BMessage message(FourCC("bogs"));
		message.AddInt32("status", int32(status));
		message.AddRef("ref", &ref);
		fWindow->PostMessage(&message);
	}
	PlayStatusWindow* get() const { return fWindow.get(); }

private:
	FakePlayer* fPlayer;
	Owned<PlayStatusWindow> fWindow;
};

} // namespace displaytest
