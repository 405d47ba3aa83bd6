// Platform internal: an entry_ref for a path, made with stat(2): the
// device and inode of the entry's directory, its leaf name, and the
// directory's absolute path as resolution data. The entry itself need not
// exist; its directory must. Thread-safe.
#pragma once

#include "kernel/Errors.h"
#include "storage/EntryRef.h"

namespace quibo {
status_t ref_for_path(const char* path, entry_ref* ref);
}
