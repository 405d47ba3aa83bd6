// BInputServerFilter: the base of an input server filter add-on.
//
// An add-on exports, with C linkage,
//     BInputServerFilter* instantiate_input_filter();
// The input server calls it once after loading the add-on, owns the filter
// from then on and deletes it before it ends. Filter() is called on the
// input server's event thread for every input event, in the order the
// filters were loaded; it must not block. The first filter that answers
// B_SKIP_MESSAGE swallows the event; an event every filter dispatches goes
// on to the applications unchanged.
//
// Header-only on purpose: an add-on carries its own copy of the platform,
// and nothing of this class needs to be linked from the input server.
#pragma once

#include "kernel/Errors.h"

class BList;
class BMessage;

enum filter_result {
	B_DISPATCH_MESSAGE = 0,
	B_SKIP_MESSAGE = 1,
};

class BInputServerFilter
{
public:
	BInputServerFilter() = default;
	virtual ~BInputServerFilter() = default;

	// B_OK when the filter can work; the input server deletes one that
	// reports anything else and does not call it.
	virtual status_t InitCheck() { return B_OK; }
	// outList may receive messages that replace the event; filters that
	// only swallow or dispatch leave it alone.
	virtual filter_result Filter(BMessage* message, BList* outList)
	{
		(void)message;
		(void)outList;
		return B_DISPATCH_MESSAGE;
	}

	BInputServerFilter(const BInputServerFilter&) = delete;
	BInputServerFilter& operator=(const BInputServerFilter&) = delete;
};

// The entry point an add-on exports.
extern "C" {
typedef BInputServerFilter* (*instantiate_input_filter_func)();
}
