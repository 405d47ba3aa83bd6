// Platform internal: the process-wide table of handler tokens.
#pragma once

#include "kernel/SupportDefs.h"

#include <mutex>

class BHandler;

namespace quibo
{
// The handler with the token, or nullptr. With hold given, the table stays
// locked (so the handler cannot be destroyed) until hold is released.
BHandler* handler_for_token(int32 token, std::unique_lock<std::mutex>* hold = nullptr);
} // namespace quibo
