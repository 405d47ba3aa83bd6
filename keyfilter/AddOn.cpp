// The add-on's one exported symbol; everything else in the shared object,
// its copy of the platform included, stays hidden.
#include "QuiboFilter.h"

extern "C" __attribute__((visibility("default"))) BInputServerFilter* instantiate_input_filter()
{
	return new QuiboFilter;
}
