// File URIs: the form desktops hand files over in. Plain functions,
// thread-safe.
#pragma once

#include <string>

namespace quibo
{

// An absolute path as a "file://" URI, every byte outside the unreserved
// set and "/" percent-encoded.
std::string file_uri_for_path(const std::string& path);
// The absolute path a "file:" URI names (empty host or "localhost"), or
// false for any other scheme, host, a relative path, a bad escape or an
// encoded NUL.
bool path_for_file_uri(const std::string& uri, std::string* path);

} // namespace quibo
