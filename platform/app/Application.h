// BApplication: the program's main looper, run on the thread that calls Run.
//
// Construction claims the signature: it makes the per-user runtime folder
// ($XDG_RUNTIME_DIR/quibo, 0700, owner checked; a private folder under /tmp
// when the variable is unset), takes a lock on the signature, and listens
// on its socket so that messengers of other processes reach this looper.
// Peers of other users are refused (SO_PEERCRED). A runtime folder that is
// refused (a symbolic link, another user's, not a folder) ends the process
// at once with exit status 1 and a line on standard error that names the
// folder and the reason: nothing could reach it. An application whose
// registration asks for B_EXCLUSIVE_LAUNCH and finds the signature already
// running hands its launch message and documents to the running instance
// and exits 0.
//
// Start-up messages, in this order: the launch message a BRoster::Launch
// delivered (if any), then B_REFS_RECEIVED for arguments that name
// existing files (with the options of the command line, the arguments
// before "--" written as options, in its "options" strings) and
// B_ARGV_RECEIVED for the rest (when there are any),
// then B_READY_TO_RUN. Pulses come at the rate of SetPulseRate; there are
// none until it is called with a positive rate.
//
// Scripting: "Window" (count; by index; by name) and "Name".
#pragma once

#include "app/AppDefs.h"
#include "app/Looper.h"
#include "app/Messenger.h"

#include <string>
#include <vector>

// What the platform knows about a program from its registration: the
// program defines one, and the .desktop file carries the same data.
struct app_registration {
	const char* signature;
	uint32 flags; // B_EXCLUSIVE_LAUNCH, B_BACKGROUND_APP, ...
	std::vector<std::string> types;
	uint32 major, middle, minor; // version
	const char* variety;         // "final", ...
	uint32 internal;
	const char* shortInfo;
	const char* longInfo;
};

// Registers the data of a program; called by a static object in the program.
void register_application(const app_registration* registration);
const app_registration* find_registration(const char* signature);

class BApplication : public BLooper
{
public:
	explicit BApplication(const char* signature);
	BApplication(const char* signature, status_t* error);
	~BApplication() override;

	// Runs the message loop on the calling thread until the application
	// quits; returns that thread's id.
	thread_id Run() override;
	// Ends Run (the object is not deleted: its owner destroys it).
	void Quit() override;

	// Takes no more messages: the socket and the port close, so that a
	// launch from now on waits for this process to end (it still holds the
	// signature's lock) and starts anew instead of handing its files to a
	// program on its way out. The destructor does it too.
	void StopListening();

	void SetPulseRate(bigtime_t rate);
	bigtime_t PulseRate() const { return fPulseRate; }
	const char* Signature() const { return fSignature.c_str(); }
	status_t InitCheck() const { return fInitStatus; }

	// Hooks
	virtual void ReadyToRun();
	virtual void ArgvReceived(int32 argc, char** argv);
	virtual void RefsReceived(BMessage* message);
	virtual void Pulse();
	void MessageReceived(BMessage* message) override;
	void DispatchMessage(BMessage* message, BHandler* handler) override;
	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
	                           const char* property) override;

	// Windows (BWindow registers itself); the application quits those still
	// open when it ends.
	int32 CountWindows() const;
	BLooper* WindowAt(int32 index) const;
	void _AddWindow(BLooper* window);
	void _RemoveWindow(BLooper* window);

protected:
	bigtime_t _NextTimeout() override;
	void _TimeoutReached() override;

private:
	status_t _Init();
	void _HandOver(std::vector<BMessage>& messages);
	void _QuitWindows();

	struct Private;
	std::unique_ptr<Private> fPrivate;
	std::string fSignature;
	bigtime_t fPulseRate = 0;
	status_t fInitStatus = B_NO_INIT;
};

extern BApplication* be_app;
extern BMessenger be_app_messenger;
