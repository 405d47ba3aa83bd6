// What a copied folder stands for when it is offered as the selection: the
// audio files inside it, as a file manager lists them.
#pragma once

#include <string>
#include <vector>

namespace quibo
{

// The way file managers order names: case-insensitive (ASCII letters), and
// runs of digits by their value, so "Track 2" comes before "track 10".
// Names equal by that rule keep a fixed order by their bytes.
bool NaturalLess(const std::string& a, const std::string& b);

// The copied items with every folder among them replaced, in its place, by
// the audio files below it: walked depth first, each folder's entries in
// natural order, hidden entries (a leading dot) and other kinds of file
// left out, and each folder walked once even when links lead back to it.
// Files stay as they were copied. At most `most` paths in all.
std::vector<std::string> ExpandFolders(const std::vector<std::string>& items, size_t most);

} // namespace quibo
