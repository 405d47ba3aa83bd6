// StallFs: a read-only FUSE mirror of a folder whose reads stall on demand
// (the quibo-stall-fs program), mounted for one test. The mount point is a
// fresh folder; the destructor unmounts it (fusermount3 -u, then the
// program is ended if it does not go within its watchdog) and removes it,
// whatever the test did; if the test's process dies, the program gets
// SIGTERM and unmounts itself. Owned by the test; one thread.
#pragma once

#include "kernel/SupportDefs.h"

#include <string>
#include <sys/types.h>

namespace quibo::testing
{

class StallFs
{
public:
	// Whether a mirror can be mounted here; when not, why (for GTEST_SKIP).
	static bool Available(std::string* why);

	// Mounts a mirror of source; Mounted() says whether it worked and
	// Error() why not.
	explicit StallFs(const std::string& source);
	~StallFs();
	StallFs(const StallFs&) = delete;
	StallFs& operator=(const StallFs&) = delete;

	bool Mounted() const { return fMounted; }
	const std::string& Error() const { return fError; }
	// The mount point; Path("a.mp3") is the mirrored source/a.mp3.
	const std::string& Path() const { return fMount; }
	std::string Path(const std::string& relative) const { return fMount + "/" + relative; }

	// The commands are for every file, or for the one file named (its path
	// from the mount's root): a read follows both.
	// Reads wait until duration from now has passed.
	bool Block(bigtime_t duration, const std::string& file = "");
	// Each read waits perRead, for the next duration (0: until Release).
	bool Delay(bigtime_t perRead, bigtime_t duration = 0, const std::string& file = "");
	// Reads fail with EIO until Release.
	bool FailReads(const std::string& file = "");
	// Reads run at once again; those waiting go on. Without a file, every
	// file's command goes too.
	bool Release(const std::string& file = "");

	// The reads of mirrored files so far, and those of them that waited.
	int64 Reads() const;
	int64 StalledReads() const;
	// The opens of mirrored files so far, and the reads that failed.
	int64 Opens() const;
	int64 FailedReads() const;
	// Waits up to timeout until at least count reads have waited; false
	// when fewer did.
	bool WaitForStalledReads(int64 count, bigtime_t timeout) const;

	// Unmounts now (the destructor does it otherwise); true when the mount
	// and the program are gone within the watchdog.
	bool Unmount();

private:
	bool Command(const std::string& line, const std::string& file);
	int64 Stat(const char* name) const;

	std::string fMount;
	std::string fError;
	pid_t fProgram = -1;
	bool fMounted = false;
};

} // namespace quibo::testing
