// The application looper: start-up messages, exclusive launch, the pulse,
// the windows and the application's scripting suite.
#include "app/Application.h"

#include "app/Ipc.h"
#include "app/LooperPort.h"
#include "app/Message.h"
#include "app/ProgramOptions.h"
#include "kernel/Mutex.h"
#include "kernel/NoDestructor.h"
#include "kernel/RealTime.h"
#include "kernel/UniqueFd.h"
#include "storage/RefForPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Both are set by the first BApplication made in the process and cleared by its destructor.
BApplication* be_app = nullptr;
BMessenger be_app_messenger;

namespace
{

// Losers of a start race wait this long for the winner to listen.
constexpr bigtime_t kHandOverLimit = 10000000;
// The limit for one message to the running instance, while kHandOverLimit bounds the whole
// attempt.
constexpr bigtime_t kHandOverDelivery = 5000000;
constexpr bigtime_t kLaunchReadLimit = 2000000;

// Registrations by lowered signature, so lookups ignore case. The map stores the pointers as
// given, so a registration must stay alive for as long as it can be looked up.
struct Registrations {
	quibo::Mutex lock;
	std::map<std::string, const app_registration*> bySignature GUARDED_BY(lock);
};
Registrations& TheRegistrations()
{
	// Built on first use, so a registration made while another file's globals are being
	// initialised already finds the map.
	static NoDestructor<Registrations> registrations;
	return *registrations;
}

std::vector<std::string> CommandLine()
{
	std::vector<std::string> arguments;
	// The kernel ends each argument with a NUL, so splitting there keeps empty arguments and those
	// with spaces whole, and the last NUL adds no extra entry. If the file cannot be opened the
	// result is empty, which StartUpMessages allows for.
	std::ifstream file("/proc/self/cmdline", std::ios::binary);
	std::string argument;
	while (std::getline(file, argument, '\0'))
		arguments.push_back(argument);
	return arguments;
}

// The launch message that BRoster::Launch left in an inherited pipe.
bool ReadLaunchMessage(BMessage* message)
{
	const char* variable = getenv("QUIBO_LAUNCH_FD");
	if (variable == nullptr)
		return false;
	char* end;
	long fd = strtol(variable, &end, 10);
	// Removed from the environment so that programs started from here do not take the number for a
	// pipe of their own.
	unsetenv("QUIBO_LAUNCH_FD");
	// F_GETFD fails on a number that is not an open descriptor, so a stale variable is ignored.
	if (*end != '\0' || fd < 0 || fd > 65535 || fcntl(int(fd), F_GETFD) < 0)
		return false;
	// The descriptor had to survive the exec that started this program, but must not pass on to
	// the next one.
	fcntl(int(fd), F_SETFD, FD_CLOEXEC);
	std::string data;
	char buffer[4096];
	bigtime_t deadline = quibo::deadline_after(kLaunchReadLimit);
	// Reads until the writer closes its end. The deadline covers all reads together, so a writer
	// that sends slowly or never closes cannot hold up the start.
	while (true) {
		pollfd poller = {int(fd), POLLIN, 0};
		bigtime_t left = deadline - quibo::real_time();
		// Microseconds become milliseconds, rounded up by the added one: with 500 left the wait is
		// 1 ms, where 0 would make poll return at once.
		if (left <= 0 || poll(&poller, 1, int(left / 1000) + 1) <= 0)
			break;
		ssize_t got = read(int(fd), buffer, sizeof(buffer));
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			break;
		data.append(buffer, size_t(got));
	}
	close(int(fd));
	// Data cut short by the deadline or by a read error also comes here, and is dropped if it does
	// not form a whole message.
	if (message->Unflatten(data.data(), data.size()) != B_OK) {
		fprintf(stderr, "The launch message could not be read; it is ignored.\n");
		return false;
	}
	return true;
}

// Arguments that name existing entries become refs; the rest stay argv.
// The first "--" only ends the options (the program's main() answered
// those): it is neither a ref nor an argv word. The options before it are
// argv words, and the refs carry them too ("options"), so that they can
// say what the files are for.
void StartUpMessages(std::vector<BMessage>* messages)
{
	BMessage launch;
	if (ReadLaunchMessage(&launch))
		messages->push_back(launch);
	std::vector<std::string> arguments = CommandLine();
	BMessage refs(B_REFS_RECEIVED);
	BMessage argv(B_ARGV_RECEIVED);
	// The first argv word is the program's own name, which is why argc starts at 1 and the loop at
	// index 1.
	argv.AddString("argv", arguments.empty() ? std::string("?") : arguments[0]);
	int32 argc = 1;
	bool endOfOptions = false;
	for (size_t i = 1; i < arguments.size(); i++) {
		if (!endOfOptions && arguments[i] == "--") {
			endOfOptions = true;
			continue;
		}
		// An option is noted for the refs here and then still goes through the test below. With an
		// existing song.flac, "player -x song.flac" gives refs with the option -x and that file,
		// and argv with "player" and "-x" and an argc of 2, as long as -x is not a file itself.
		if (!endOfOptions && quibo::looks_like_option(arguments[i].c_str()))
			refs.AddString("options", arguments[i]);
		struct stat info;
		entry_ref ref;
		if (stat(arguments[i].c_str(), &info) == 0 &&
		    quibo::ref_for_path(arguments[i].c_str(), &ref) == B_OK) {
			refs.AddRef("refs", &ref);
		} else {
			argv.AddString("argv", arguments[i]);
			argc++;
		}
	}
	// Options alone make no refs message; at least one existing entry is needed.
	if (refs.HasField("refs"))
		messages->push_back(refs);
	// More than the program's name must be left, so a start without arguments, or with files only,
	// sends no argv message. The working folder goes along because the words may be relative paths
	// read by another instance.
	if (argc > 1) {
		argv.AddInt32("argc", argc);
		char cwd[4096];
		if (getcwd(cwd, sizeof(cwd)))
			argv.AddString("cwd", cwd);
		messages->push_back(argv);
	}
}

} // namespace

void register_application(const app_registration* registration)
{
	// A null or invalid registration is ignored without a message. A later one with the same
	// lowered signature replaces the earlier.
	if (registration == nullptr || !quibo::valid_signature(registration->signature))
		return;
	quibo::MutexLock guard(TheRegistrations().lock);
	TheRegistrations().bySignature[quibo::lowered_signature(registration->signature)] =
	        registration;
}

const app_registration* find_registration(const char* signature)
{
	quibo::MutexLock guard(TheRegistrations().lock);
	auto it = TheRegistrations().bySignature.find(quibo::lowered_signature(signature));
	return it == TheRegistrations().bySignature.end() ? nullptr : it->second;
}

// windowLock guards the pulse time as well as the window list, since SetPulseRate may be called
// from another thread than the looper's. lockFile has to stay open for as long as the application
// lives: closing it gives up the lock that marks this instance as the owner of its signature.
struct BApplication::Private {
	mutable quibo::Mutex windowLock;
	std::vector<BLooper*> windows GUARDED_BY(windowLock);
	UniqueFd lockFile;
	quibo::AppServer server;
	bool listening = false;
	bigtime_t nextPulse GUARDED_BY(windowLock) = B_INFINITE_TIMEOUT; // real time
};

// #pragma mark - construction

BApplication::BApplication(const char* signature) : BApplication(signature, nullptr) {}

BApplication::BApplication(const char* signature, status_t* error)
    : BLooper(program_invocation_short_name), fPrivate(std::make_unique<Private>()),
      fSignature(signature ? signature : "")
{
	// A second object leaves be_app alone and is not initialised; its destructor sees that it is
	// not be_app and leaves the globals as they are.
	if (be_app != nullptr) {
		fInitStatus = B_NOT_ALLOWED; // one application object per process
	} else {
		be_app = this;
		be_app_messenger = BMessenger(this);
		// Until Run, the constructing thread stands for the looper's, so that
		// a synchronous send to itself fails instead of hanging.
		_Port()->thread = find_thread(nullptr);
		fInitStatus = _Init();
	}
	if (error)
		*error = fInitStatus;
}

status_t BApplication::_Init()
{
	if (!quibo::valid_signature(fSignature.c_str()))
		return B_BAD_VALUE;
	std::vector<BMessage> messages;
	StartUpMessages(&messages);

	const app_registration* registration = find_registration(fSignature.c_str());
	// A program without a registration may run several times, so it never hands its messages over.
	uint32 launch = registration ? registration->flags & B_LAUNCH_MASK : B_MULTIPLE_LAUNCH;
	std::string folder;
	std::string reason;
	status_t status = quibo::runtime_folder(&folder, true, &reason);
	if (status != B_OK) {
		// Without the folder nothing can reach this program, and a launcher
		// that finds no listener starts another one: better end here.
		fprintf(stderr, "%s: the runtime folder %s is not usable: %s\n",
		        program_invocation_short_name, folder.c_str(), reason.c_str());
		exit(1);
	}
	std::string lockPath = quibo::lock_path(folder, fSignature.c_str());
	fPrivate->lockFile.Reset(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
	if (fPrivate->lockFile.Get() < 0)
		return status_from_errno(errno);
	// Holding the lock decides which instance listens for the signature. LOCK_NB makes the attempt
	// return at once when another instance has it, and the kernel releases the lock when its
	// holder ends, even after a crash.
	bool owner = flock(fPrivate->lockFile.Get(), LOCK_EX | LOCK_NB) == 0;
	if (!owner && launch != B_MULTIPLE_LAUNCH) {
		_HandOver(messages); // exits unless the other instance went away
		owner = true;
	}

	// The start-up messages are queued before the server starts, so they come ahead of anything
	// sent by other programs. B_READY_TO_RUN goes last, which means refs and arguments are handled
	// before ReadyToRun.
	BMessageQueue* queue = MessageQueue();
	for (BMessage& message : messages)
		queue->AddMessage(new BMessage(message));
	queue->AddMessage(new BMessage(B_READY_TO_RUN));

	if (!owner)
		return B_OK; // another instance of a multiple-launch program has the socket
	status = fPrivate->server.Start(quibo::socket_path(folder, fSignature.c_str()), _Port());
	if (status != B_OK) {
		fprintf(stderr, "Cannot listen for messages: %s\n", status_text(status));
		return status;
	}
	// Recorded so that StopListening clears the signature's looper only if it was set here.
	fPrivate->listening = true;
	quibo::set_signature_looper(fSignature.c_str(), Id());
	return B_OK;
}

// Gives the start-up messages to the instance that holds the signature and
// ends the process; returns only when that instance ended meanwhile and
// this one now holds the lock.
void BApplication::_HandOver(std::vector<BMessage>& messages)
{
	bigtime_t deadline = quibo::deadline_after(kHandOverLimit);
	while (quibo::real_time() < deadline) {
		// Tried again on each round, because the other instance may end while this one waits; the
		// caller then goes on as the owner.
		if (flock(fPrivate->lockFile.Get(), LOCK_EX | LOCK_NB) == 0)
			return;
		if (quibo::remote_connect(fSignature.c_str(), nullptr) == B_OK) {
			BMessenger running(fSignature.c_str());
			status_t status = B_OK;
			for (BMessage& message : messages) {
				// The argv message built by StartUpMessages always has an argc, so this can only
				// skip one that came through the launch pipe.
				if (message.what == B_ARGV_RECEIVED && !message.HasField("argc"))
					continue;
				status = running.SendMessage(&message, BMessenger(), kHandOverDelivery);
				if (status != B_OK)
					break;
			}
			// With no messages to give, status is still B_OK, and reaching the other instance is
			// enough to end here.
			if (status == B_OK)
				exit(0);
		}
		// A short pause between attempts, as the winner of a start race may hold the lock some
		// time before it listens.
		snooze(5000);
	}
	fprintf(stderr, "%s runs but does not answer; giving up.\n", fSignature.c_str());
	exit(1);
}

BApplication::~BApplication()
{
	// The windows are ended while be_app is still set and the port still open, since they may use
	// both on their way out.
	_QuitWindows();
	StopListening();
	if (be_app == this) {
		be_app = nullptr;
		be_app_messenger = BMessenger();
	}
}

void BApplication::StopListening()
{
	if (fPrivate->listening)
		quibo::set_signature_looper(nullptr, -1);
	// Refuse what still arrives before the connections go: a message parked
	// for room in the queue is answered with B_BAD_PORT_ID, not left waiting.
	_Port()->Close();
	fPrivate->server.Stop();
	fPrivate->listening = false;
}

// #pragma mark - running

thread_id BApplication::Run()
{
	// An application has no thread of its own: the one that calls Run becomes the looper's, and it
	// may differ from the constructing thread recorded earlier.
	_Port()->thread = find_thread(nullptr);
	{
		quibo::MutexLock guard(fPrivate->windowLock);
		// A rate set before Run counts from here, so the first pulse comes a full period after the
		// loop starts.
		if (fPulseRate > 0)
			fPrivate->nextPulse = quibo::real_time() + fPulseRate;
	}
	_RunLoop();
	// Windows still open when the loop ends are quit before Run returns.
	_QuitWindows();
	return find_thread(nullptr);
}

void BApplication::Quit()
{
	// Only marks the looper as quitting, so it returns to its caller; closing the windows is left
	// to Run.
	_SetQuitPending();
}

void BApplication::_QuitWindows()
{
	// The windows are copied as messengers and the lock is released before any is quit, because
	// _RemoveWindow takes the same lock. A messenger also notices a window that went away
	// meanwhile, which a plain pointer would not.
	std::vector<BMessenger> windows;
	{
		quibo::MutexLock guard(fPrivate->windowLock);
		for (BLooper* window : fPrivate->windows)
			windows.push_back(BMessenger(nullptr, window));
	}
	for (BMessenger& messenger : windows) {
		BLooper* window;
		// Fails when the window is already gone. Otherwise it leaves the looper locked, as Quit
		// requires.
		if (!messenger.LockTarget())
			continue;
		messenger.Target(&window);
		window->Quit();
	}
}

// #pragma mark - pulse

void BApplication::SetPulseRate(bigtime_t rate)
{
	{
		quibo::MutexLock guard(fPrivate->windowLock);
		// Zero or a negative rate turns the pulse off, and the infinite time then keeps the looper
		// from waking for it.
		fPulseRate = rate > 0 ? rate : 0;
		fPrivate->nextPulse = fPulseRate > 0 ? quibo::real_time() + fPulseRate : B_INFINITE_TIMEOUT;
	}
	// The looper may be asleep until the old time, so it is woken to ask _NextTimeout again. This
	// happens after the lock is released, as that method takes it too.
	_Port()->Wake();
}

bigtime_t BApplication::_NextTimeout()
{
	quibo::MutexLock guard(fPrivate->windowLock);
	// A point in real time, not a duration.
	return fPrivate->nextPulse;
}

void BApplication::_TimeoutReached()
{
	{
		quibo::MutexLock guard(fPrivate->windowLock);
		// With a period of 1000000 and a pulse due at 5000000, handling it at 5010000 sets the
		// next to 6000000, which keeps the rhythm. Handled at 7200000, the next is 7700000: the
		// missed ones are dropped, and half a period is the least gap.
		bigtime_t now = quibo::real_time();
		// The looper can get here after the rate was changed or turned off, when nothing is due.
		if (fPulseRate <= 0 || now < fPrivate->nextPulse)
			return;
		// A late pulse is not made up for: the next one is a period away.
		fPrivate->nextPulse = std::max(fPrivate->nextPulse + fPulseRate, now + fPulseRate / 2);
	}
	// Dispatched directly rather than queued, so pulses cannot pile up behind a slow handler. The
	// lock is free by now, so Pulse may call SetPulseRate.
	BMessage pulse(B_PULSE);
	DispatchMessage(&pulse, this);
}

// #pragma mark - hooks

void BApplication::ReadyToRun() {}

void BApplication::ArgvReceived(int32, char**) {}

void BApplication::RefsReceived(BMessage*) {}

void BApplication::Pulse() {}

void BApplication::DispatchMessage(BMessage* message, BHandler* handler)
{
	// The hooks below belong to the application itself; a message for another handler is
	// dispatched in the usual way.
	if (handler != this) {
		BLooper::DispatchMessage(message, handler);
		return;
	}
	switch (message->what) {
	case B_PULSE:
		Pulse();
		break;
	case B_READY_TO_RUN:
		ReadyToRun();
		break;
	case B_REFS_RECEIVED:
		RefsReceived(message);
		break;
	case B_ARGV_RECEIVED: {
		// The words are copied because the hook takes writable char pointers. Those pointers are
		// collected in a second loop, once the vector has stopped growing, as growth could move
		// the strings and leave them dangling.
		std::vector<std::string> arguments;
		const char* argument;
		for (int32 i = 0; message->FindString("argv", i, &argument) == B_OK; i++)
			arguments.push_back(argument);
		std::vector<char*> argv;
		for (std::string& text : arguments)
			argv.push_back(text.data());
		// Closes the array with a null as main's argv has it; the count passed on leaves it out
		// and comes from the words found, not from the message's argc field.
		argv.push_back(nullptr);
		ArgvReceived(int32(arguments.size()), argv.data());
		break;
	}
	default:
		BLooper::DispatchMessage(message, handler);
	}
}

// #pragma mark - windows

int32 BApplication::CountWindows() const
{
	quibo::MutexLock guard(fPrivate->windowLock);
	return int32(fPrivate->windows.size());
}

BLooper* BApplication::WindowAt(int32 index) const
{
	quibo::MutexLock guard(fPrivate->windowLock);
	// Covers negative indexes too, which ResolveSpecifier can pass for a specifier without an
	// index.
	if (index < 0 || size_t(index) >= fPrivate->windows.size())
		return nullptr;
	return fPrivate->windows[index];
}

void BApplication::_AddWindow(BLooper* window)
{
	quibo::MutexLock guard(fPrivate->windowLock);
	// Adding a window twice leaves one entry, so that CountWindows stays right and a single
	// _RemoveWindow is enough.
	if (std::find(fPrivate->windows.begin(), fPrivate->windows.end(), window) ==
	    fPrivate->windows.end())
		fPrivate->windows.push_back(window);
}

void BApplication::_RemoveWindow(BLooper* window)
{
	quibo::MutexLock guard(fPrivate->windowLock);
	auto it = std::find(fPrivate->windows.begin(), fPrivate->windows.end(), window);
	if (it != fPrivate->windows.end())
		fPrivate->windows.erase(it);
}

// #pragma mark - scripting

BHandler* BApplication::ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier,
                                         int32 what, const char* property)
{
	if (strcmp(property, "Window") == 0) {
		// Counting the windows is the application's own business; MessageReceived answers it.
		if (what == B_DIRECT_SPECIFIER && message->what == B_COUNT_PROPERTIES)
			return this;
		BLooper* window = nullptr;
		// The error to answer with if no window is found, changed below when the search is by
		// name.
		status_t missing = B_BAD_INDEX;
		if (what == B_INDEX_SPECIFIER || what == B_REVERSE_INDEX_SPECIFIER) {
			int32 windowIndex = -1;
			specifier->FindInt32("index", &windowIndex);
			// Counts from the end: with three windows, reverse index 0 is window 2. A missing
			// index stays -1 and becomes 3, which is out of range and finds nothing.
			if (what == B_REVERSE_INDEX_SPECIFIER)
				windowIndex = CountWindows() - 1 - windowIndex;
			window = WindowAt(windowIndex);
		} else if (what == B_NAME_SPECIFIER) {
			missing = B_NAME_NOT_FOUND;
			const char* name = "";
			specifier->FindString("name", &name);
			// Held while the names are compared, so that no window leaves the list during the
			// search.
			quibo::MutexLock guard(fPrivate->windowLock);
			for (BLooper* candidate : fPrivate->windows) {
				if (strcmp(candidate->Name(), name) == 0) {
					window = candidate;
					break;
				}
			}
		} else {
			return BLooper::ResolveSpecifier(message, index, specifier, what, property);
		}
		if (window == nullptr) {
			reply_script_error(message, missing);
			return nullptr;
		}
		// The part that named the window is used up, so the window resolves whatever specifiers
		// remain.
		message->PopSpecifier();
		status_t status = BMessenger(nullptr, window)._Forward(message);
		if (status != B_OK)
			reply_script_error(message, status);
		// Null tells the caller that there is nothing left to dispatch here: the window has the
		// message, or the sender has its error.
		return nullptr;
	}
	if (strcmp(property, "Name") == 0 && what == B_DIRECT_SPECIFIER &&
	    message->what == B_GET_PROPERTY)
		return this;
	return BLooper::ResolveSpecifier(message, index, specifier, what, property);
}

void BApplication::MessageReceived(BMessage* message)
{
	const char* property = nullptr;
	int32 index;
	// Answers the two requests that ResolveSpecifier keeps for the application, the window count
	// and the name. Anything else falls through to BLooper at the end.
	if ((message->what == B_COUNT_PROPERTIES || message->what == B_GET_PROPERTY) &&
	    message->GetCurrentSpecifier(&index, nullptr, nullptr, &property) == B_OK) {
		BMessage reply(B_REPLY);
		if (message->what == B_COUNT_PROPERTIES && strcmp(property, "Window") == 0) {
			reply.AddInt32("result", CountWindows());
			reply.AddInt32("error", B_OK);
			message->SendReply(&reply);
			return;
		}
		if (message->what == B_GET_PROPERTY && strcmp(property, "Name") == 0) {
			reply.AddString("result", Name());
			reply.AddInt32("error", B_OK);
			message->SendReply(&reply);
			return;
		}
	}
	BLooper::MessageReceived(message);
}
