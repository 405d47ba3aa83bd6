// Platform internal: the monotonic clock that deadlines and timeouts use,
// unaffected by the clock a test installs for system_time(). Thread-safe.
#pragma once

#include "kernel/SupportDefs.h"

namespace quibo
{
bigtime_t real_time();

// An absolute real-time deadline for a relative timeout, saturating at
// B_INFINITE_TIMEOUT.
inline bigtime_t deadline_after(bigtime_t timeout)
{
	if (timeout == B_INFINITE_TIMEOUT)
		return B_INFINITE_TIMEOUT;
	bigtime_t now = real_time();
	if (timeout < 0)
		timeout = 0;
	return timeout > B_INFINITE_TIMEOUT - now ? B_INFINITE_TIMEOUT : now + timeout;
}
} // namespace quibo
