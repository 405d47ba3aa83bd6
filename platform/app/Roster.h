// BRoster: which applications run, and launching them by signature.
//
// An application's executable is found through its installed .desktop file
// (key X-Quibo-Signature) in $XDG_DATA_HOME/applications and then the
// folders of $XDG_DATA_DIRS. Launch starts it detached and hands it the
// launch message, which it receives as its first message. Thread-safe.
#pragma once

#include "kernel/Errors.h"

#include <string>

class BMessage;

class BRoster
{
public:
	bool IsRunning(const char* signature) const;
	team_id TeamFor(const char* signature) const;
	// B_OK when started and listening for messages (the team is the one
	// that listens); B_ALREADY_RUNNING when it runs already, in which case
	// the message was delivered to it; B_LAUNCH_FAILED (it could not be
	// started, or it ended or stayed deaf without anything listening) or
	// B_ENTRY_NOT_FOUND (no registration) otherwise.
	status_t Launch(const char* signature, BMessage* initialMessage = nullptr,
	                team_id* team = nullptr) const;
	// The executable and arguments registered for a signature.
	status_t FindApp(const char* signature, std::string* exec) const;
};

extern const BRoster* be_roster;
