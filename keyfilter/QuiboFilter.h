// QuiboFilter: the input server filter that turns multimedia keys into
// commands for the player program.
//
// The input server owns the filter (instantiate_input_filter makes it) and
// calls Filter on its event thread. Filter only reads two fields and posts
// to the slave looper, so it never blocks on the player. The filter owns
// its slave until the destructor asks it to quit.
#pragma once

#include "input/InputServerFilter.h"
#include "kernel/SupportDefs.h"

class QuiboSlave;

class QuiboFilter : public BInputServerFilter
{
public:
	QuiboFilter();
	// Takes the slave (not yet running) and runs it; tests hand in one that
	// records what it gets.
	explicit QuiboFilter(QuiboSlave* slave);
	~QuiboFilter() override;

	filter_result Filter(BMessage* message, BList* outList) override;

	// The key map: the command for a key code and modifier set, or 0 when
	// the key is passed on.
	static uint32 CommandFor(int32 key, int32 modifiers);

private:
	QuiboSlave* fSlave;
};
