// Platform internal: the file type of a node that has no "BEOS:TYPE"
// stored, from its first bytes and then from its name. Reads at most 512
// bytes. Thread-safe.
#pragma once

#include <string>
#include <sys/stat.h>

namespace quibo
{

// fd may be -1 (an unreadable file): then only the name speaks. An empty
// result for nodes that are neither files nor folders.
std::string sniff_type(int fd, const struct stat& info, const std::string& path);

} // namespace quibo
