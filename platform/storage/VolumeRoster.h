// BVolumeRoster: the mounted volumes, read afresh at each Rewind (and at
// construction) from /proc/self/mountinfo. A file system mounted at several
// places is listed once, where its own root is mounted if it is anywhere,
// else at its first mount; pseudo file systems are listed too, as not
// persistent.
//
// Tests replace the roster by naming a file in QUIBO_TEST_VOLUMES. Each
// line of that file that is neither blank nor begins with '#' is
//     <capacity> <creation time> <options> <folder>
// capacity in bytes, creation time in seconds, options "-" or a comma list
// of "unmounted", "volatile" (not persistent), "noquery", "readonly", and
// the folder (the rest of the line, spaces allowed) that stands for the
// volume's root. Unmounted lines are skipped, so a test mounts and unmounts
// by rewriting the file. Not thread-safe.
#pragma once

#include "storage/Volume.h"

#include <vector>

class BVolumeRoster
{
public:
	BVolumeRoster();

	// B_BAD_VALUE after the last volume.
	status_t GetNextVolume(BVolume* volume);
	void Rewind();
	status_t GetBootVolume(BVolume* volume);

	// Platform internals: the current list, in roster order.
	static std::vector<BVolume::Description> _ListVolumes();

private:
	std::vector<BVolume::Description> fVolumes;
	size_t fNext = 0;
};
