// Platform internal: the process-wide table of handler tokens.
#pragma once

#include "kernel/SupportDefs.h"

class BHandler;

namespace quibo
{
// The handler with the token, or nullptr.
BHandler* handler_for_token(int32 token);
} // namespace quibo
