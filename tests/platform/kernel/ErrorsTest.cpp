/*
 * Checks that errno values become platform status codes with readable texts, and that BMallocIO
 * returns the bytes written to it, with one position shared by writing, seeking and reading.
 */
#include "kernel/Errors.h"

#include "kernel/DataIO.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

TEST(Errors, ErrnoMapsOntoPlatformCodes)
{
	struct {
		int error;
		status_t status;
	} cases[] = {
	        {0, B_OK},
	        {EACCES, B_PERMISSION_DENIED},
	        {ENOENT, B_ENTRY_NOT_FOUND},
	        {ENOMEM, B_NO_MEMORY},
	        {ETIMEDOUT, B_TIMED_OUT},
	        {EINVAL, B_BAD_VALUE},
	        {ENOTDIR, B_NOT_A_DIRECTORY},
	};
	for (auto& c : cases)
		EXPECT_EQ(status_from_errno(c.error), c.status) << c.error;
	// Unknown errno values keep their C library text.
	EXPECT_STREQ(status_text(status_from_errno(EXDEV)), strerror(EXDEV));
	EXPECT_STREQ(status_text(B_TIMED_OUT), "Operation timed out");
	EXPECT_STREQ(status_text(B_OK), "No error");
}

TEST(DataIO, MallocIOReadsBackWhatWasWritten)
{
	BMallocIO io;
	EXPECT_EQ(io.Write("hello", 5), 5);
	EXPECT_EQ(io.Write(" world", 6), 6);
	EXPECT_EQ(io.BufferLength(), 11u);
	// The writes left the position at 11, the end of the data, so reading without this would give
	// nothing.
	io.Seek(0);
	char buffer[16] = {};
	EXPECT_EQ(io.Read(buffer, sizeof(buffer)), 11);
	EXPECT_STREQ(buffer, "hello world");
	EXPECT_EQ(io.Read(buffer, sizeof(buffer)), 0);
}
