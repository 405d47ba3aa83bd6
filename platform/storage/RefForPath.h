// Platform internal: the one way a path becomes an entry_ref: the device
// and inode of the entry's directory, its leaf name, and the directory's
// absolute path as resolution data. A path that names a folder ("x/.",
// "x/") names it by its parent and its own name. The entry itself need not
// exist; its directory must. With traverse, symbolic links at the leaf are
// followed to what they name. It is BEntry's own resolution (Entry.cpp).
// Thread-safe.
#pragma once

#include "kernel/Errors.h"
#include "storage/EntryRef.h"

namespace quibo
{
status_t ref_for_path(const char* path, entry_ref* ref, bool traverse = false);
}
