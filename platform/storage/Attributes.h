// Platform internal: attributes as extended attributes, for BNode and the
// query. See Node.h for the stored form. A node is reached through an open
// descriptor, or through its path when it could not be opened for reading
// (fd < 0). Thread-safe (no shared state).
#pragma once

#include "kernel/Errors.h"

#include <string>

namespace quibo
{

bool is_string_type(type_code type);

// The stored value and its type; B_ENTRY_NOT_FOUND when none is stored or
// the file system keeps no extended attributes.
status_t read_stored_attribute(int fd, const std::string& path, const char* name,
                               std::string* value, type_code* type);

// The stored value, else what the file says of itself ("BEOS:TYPE",
// "Audio:Title", "Audio:Artist", "Audio:Album").
status_t read_attribute(int fd, const std::string& path, const char* name, std::string* value,
                        type_code* type);

status_t write_attribute(int fd, const std::string& path, const char* name, type_code type,
                         const std::string& value);
status_t remove_attribute(int fd, const std::string& path, const char* name);

} // namespace quibo
