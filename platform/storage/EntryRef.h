// entry_ref: a file named by (device, directory inode, leaf name).
//
// Linux cannot open a file by inode, so a ref also carries the path of its
// directory as resolution data. The path is not part of equality; users of a
// ref check it against the inode before they trust it (BEntry does). The
// empty ref is the default-constructed one. Plain value type.
#pragma once

#include "kernel/SupportDefs.h"

#include <string>
#include <tuple>

struct entry_ref {
	entry_ref() = default;
	entry_ref(int64 device, int64 directory, const char* name)
	    : device(device), directory(directory), name(name ? name : "")
	{
	}

	bool operator==(const entry_ref& other) const
	{
		return device == other.device && directory == other.directory && name == other.name;
	}
	bool operator!=(const entry_ref& other) const { return !(*this == other); }
	bool operator<(const entry_ref& other) const
	{
		return std::tie(device, directory, name) <
		       std::tie(other.device, other.directory, other.name);
	}

	int64 device = -1;
	int64 directory = -1;
	std::string name;
	// Resolution data: the absolute path of the directory when the ref was made.
	std::string directoryPath;
};
