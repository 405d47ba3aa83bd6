// UniqueFd closes what it owns exactly once, on every path that gives it up
// (destruction, Reset, move-assignment) and never after Release;
// NoDestructor builds its object once and leaves it alive.

#include "kernel/NoDestructor.h"
#include "kernel/UniqueFd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace
{

bool IsOpen(int fd)
{
	return fcntl(fd, F_GETFD) != -1;
}

int OpenNull()
{
	int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
	EXPECT_GE(fd, 0);
	return fd;
}

TEST(UniqueFd, ClosesOnEveryPathThatGivesItUp)
{
	int a = OpenNull();
	{
		UniqueFd owner(a);
		EXPECT_TRUE(owner);
		EXPECT_EQ(owner.Get(), a);
	}
	EXPECT_FALSE(IsOpen(a)) << "destruction";

	int b = OpenNull();
	int c = OpenNull();
	UniqueFd owner(b);
	owner.Reset(c);
	EXPECT_FALSE(IsOpen(b)) << "Reset closes the old descriptor";
	EXPECT_TRUE(IsOpen(c));
	owner.Reset(c);
	EXPECT_TRUE(IsOpen(c)) << "Reset to the same descriptor keeps it";

	UniqueFd other(OpenNull());
	int d = other.Get();
	owner = std::move(other);
	EXPECT_FALSE(IsOpen(c)) << "move-assignment closes what it replaces";
	EXPECT_EQ(owner.Get(), d);
	// NOLINTNEXTLINE(bugprone-use-after-move): the moved-from owner is what is checked
	EXPECT_FALSE(other);
	EXPECT_EQ(other.Get(), -1);

	UniqueFd moved(std::move(owner));
	EXPECT_EQ(moved.Get(), d);
	// NOLINTNEXTLINE(bugprone-use-after-move): the moved-from owner is what is checked
	EXPECT_FALSE(owner);

	moved.Reset();
	EXPECT_FALSE(moved);
	EXPECT_FALSE(IsOpen(d));
}

TEST(UniqueFd, ReleaseHandsOverOwnership)
{
	int fd = OpenNull();
	{
		UniqueFd owner(fd);
		EXPECT_EQ(owner.Release(), fd);
		EXPECT_FALSE(owner);
	}
	EXPECT_TRUE(IsOpen(fd));
	close(fd);
	EXPECT_FALSE(UniqueFd(-1)) << "a failed open owns nothing";
}

struct Counted {
	explicit Counted(std::string text) : text(std::move(text)) { made++; }
	~Counted() { destroyed++; }
	std::string text;
	static inline int made = 0;
	static inline int destroyed = 0;
};

TEST(NoDestructor, BuildsOnceAndNeverDestroys)
{
	{
		NoDestructor<Counted> kept(std::string("kept"));
		EXPECT_EQ(kept->text, "kept");
		EXPECT_EQ((*kept).text, "kept");
		EXPECT_EQ(Counted::made, 1);
	}
	EXPECT_EQ(Counted::destroyed, 0);
}

} // namespace
