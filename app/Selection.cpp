// The file manager's selection, asked for through its scripting interface.
#include "QuiboApp.h"
#include "app/Message.h"
#include "app/Messenger.h"

namespace
{

const char* const kFileManagerSignature = "application/x-vnd.Be-TRAK";
const bigtime_t kDeliveryTimeout = 1000000;
const bigtime_t kReplyTimeout = 1000000;

} // namespace

// Walks the windows by index and takes the first that reports itself active, passing its answer on
// to AddRefs. A failed count, no active window or a failed selection request ends in then(0)
// instead.
void QuiboApp::AddSelection(const Added& then)
{
	BMessenger fileManager(kFileManagerSignature);
	// One reply for every request: each answer replaces the one before.
	BMessage reply;

	BMessage count(B_COUNT_PROPERTIES);
	count.AddSpecifier("Window");
	int32 windows;
	if (fileManager.SendMessage(&count, &reply, kDeliveryTimeout, kReplyTimeout) != B_OK ||
	    reply.FindInt32("result", 0, &windows) != B_OK) {
		then(0);
		return;
	}

	for (int32 i = 0; i < windows; i++) {
		BMessage active(B_GET_PROPERTY);
		// Specifiers go from the innermost out: this asks for "Active" of window i, and the
		// selection request below for "Selection" of "PoseView" of window i.
		active.AddSpecifier("Active");
		active.AddSpecifier("Window", i);
		if (fileManager.SendMessage(&active, &reply, kDeliveryTimeout, kReplyTimeout) != B_OK)
			continue;
		bool isActive;
		if (reply.FindBool("result", 0, &isActive) != B_OK || !isActive)
			continue;

		BMessage selection(B_GET_PROPERTY);
		selection.AddSpecifier("Selection");
		selection.AddSpecifier("View", "PoseView");
		selection.AddSpecifier("Window", i);
		// Leaves the loop for the then(0) below: the active window is found, so no other is tried.
		if (fileManager.SendMessage(&selection, &reply, kDeliveryTimeout, kReplyTimeout) != B_OK)
			break;
		AddRefs(&reply, "result", then);
		return;
	}
	then(0);
}
