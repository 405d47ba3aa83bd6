/*
 * Gives the display tests shell commands, polling, a player looper and a scratch folder.
 * FakePlayer handles a registration on its own thread: it stores the watcher under a lock, sends
 * it a first report, then replies, so the report is already sent when the registering side gets
 * its answer. The test thread later fetches that watcher through the same lock to send reports,
 * and waits for the window to work through its queue.
 */
#include "DisplayTestSupport.h"

#include "FatalError.h"
#include "app/Message.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The program's FatalError shows an alert; here the text goes to standard
// error for the death tests, and the process ends at once as the real one
// does (exit status -1, seen as 255).
void FatalError(const char* text)
{
	fprintf(stderr, "FatalError: %s\n", text);
	fflush(stderr);
	_exit(-1);
}

namespace displaytest
{

std::string Shell(const std::string& command, int* status)
{
	std::string output;
	FILE* pipe = popen(command.c_str(), "r");
	if (pipe == nullptr)
		return output;
	std::array<char, 4096> buffer;
	size_t got;
	while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
		output.append(buffer.data(), got);
	int result = pclose(pipe);
	// A command killed by a signal has no exit status and gives -1; if popen fails, the caller's
	// value is left as it was.
	if (status)
		*status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
	return output;
}

bool Eventually(const std::function<bool()>& condition, int milliseconds)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
	// The condition is tried at least once, even with a time of 0, and a slow one can overrun the
	// limit.
	while (!condition()) {
		if (std::chrono::steady_clock::now() > until)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return true;
}

FakePlayer::FakePlayer(uint32 replyCode) : BLooper("Player"), fReplyCode(replyCode) {}

void FakePlayer::MessageReceived(BMessage* message)
{
	if (message->what != FourCC("rgcb")) {
		BLooper::MessageReceived(message);
		return;
	}
	BMessenger watcher;
	message->FindMessenger("messenger", &watcher);
	{
		std::lock_guard<std::mutex> guard(fLock);
		fWatcher = watcher;
	}
	BMessage report(FourCC("stan"));
	report.AddInt32("status", int32(FourCC("emty")));
	report.AddBool("ended", false);
	watcher.SendMessage(&report);
	message->SendReply(fReplyCode);
}

BMessenger FakePlayer::Watcher()
{
	std::lock_guard<std::mutex> guard(fLock);
	return fWatcher;
}

void FakePlayer::Report(BMessage* message)
{
	BMessenger watcher = Watcher();
	watcher.SendMessage(message);
	BLooper* looper = nullptr;
	watcher.Target(&looper);
	if (BWindow* window = dynamic_cast<BWindow*>(looper))
		window->_Image(); // a round trip through the window's queue
}

TempDir::TempDir()
{
	const char* build = getenv("QUIBO_BUILD_DIR");
	std::string base = build ? std::string(build) + "/Testing" : "/tmp";
	std::filesystem::create_directories(base);
	std::string pattern = base + "/display-XXXXXX";
	// mkdtemp fills in the X's in place; on failure the path stays empty and the destructor
	// removes nothing.
	char* made = mkdtemp(pattern.data());
	fPath = made ? made : "";
}

TempDir::~TempDir()
{
	std::error_code ignored;
	if (!fPath.empty())
		std::filesystem::remove_all(fPath, ignored);
}

} // namespace displaytest
