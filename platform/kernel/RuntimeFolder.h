// The per-user runtime folder and the names of what lives in it: the
// sockets and locks of running applications, and other per-session files
// (the software mixer's state). Kernel level: nothing here knows about
// messages. Every function is thread-safe.
#pragma once

#include "kernel/Errors.h"

#include <string>

namespace quibo
{

// Signatures: at most 255 printable characters, compared case-insensitively.
bool valid_signature(const char* signature);
std::string lowered_signature(const char* signature);
// A file name for the signature that cannot leave the folder (no '/',
// no leading '.'), at most 80 characters.
std::string signature_file_name(const char* signature);

// $XDG_RUNTIME_DIR/quibo (or /tmp/quibo-<uid> when unset), created 0700 and
// checked to be a real folder that belongs to this user. Senders use the
// answer of the first check of a folder; an application about to listen
// checks again. The folder's path goes to *path even when it is refused;
// *reason (when given) then tells why in words.
status_t runtime_folder(std::string* path, bool checkAgain = false, std::string* reason = nullptr);
std::string socket_path(const std::string& folder, const char* signature);
std::string lock_path(const std::string& folder, const char* signature);

} // namespace quibo
