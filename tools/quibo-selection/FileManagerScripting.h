// FileManagerScripting: an application under the file manager's signature
// that answers the three scripting requests a player asks it: the number of
// windows, whether window i is active, and the selection of window i's
// "PoseView" as file references under "result".
//
// Subclasses say what the windows are (Windows()), read anew for every
// request. A window may be marked as one that never answers: its requests
// are kept unanswered until the program ends, so the asker's timeouts run
// out. Runs on the application's thread.
#pragma once

#include "app/Application.h"

#include <memory>
#include <string>
#include <vector>

struct FileManagerWindow {
	bool active = false;
	bool answersActive = true;          // false: "Active" requests get no answer
	bool answersSelection = true;       // false: "Selection" requests get no answer
	std::vector<std::string> selection; // absolute paths
};

class FileManagerScripting : public BApplication
{
public:
	FileManagerScripting();
	~FileManagerScripting() override;

	// Every scripting request is answered here, whole: the platform's own
	// walk of the specifiers would answer "Window" from real windows.
	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
	                           const char* property) override;
	void DispatchMessage(BMessage* message, BHandler* handler) override;

protected:
	// The windows as they are now; false when nothing should answer at all.
	virtual bool Windows(std::vector<FileManagerWindow>* windows) = 0;

private:
	void Answer(BMessage* request, const std::vector<FileManagerWindow>& windows);
	void Hold();

	std::vector<std::unique_ptr<BMessage>> fHeld;
};

extern const char* const kFileManagerSignature;
