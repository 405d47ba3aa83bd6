// Turning the clipboard's copied-files text into local paths.
#pragma once

#include <string>
#include <vector>

namespace quibo
{

// The local paths of a text/uri-list (or x-special/gnome-copied-files) text:
// file:// URIs percent-decoded, in order; comments, the leading "copy" or
// "cut" line, other schemes and other hosts are skipped.
std::vector<std::string> LocalPathsFromUriList(const std::string& text);

} // namespace quibo
