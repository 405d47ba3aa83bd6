// The stalling mirror: files read through it equal their source, reads are
// counted, a block holds reads until it ends or is released, a delay slows
// each read, writes are refused, and unmounting works with a read waiting.
#include "StallFs.h"

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using quibo::testing::StallFs;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr auto kWatchdog = std::chrono::seconds(20);
constexpr bigtime_t kWatchdogUs = 20000000;

std::string read_file(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

// One pread of size bytes at offset; the bytes read, and how long it took.
struct Timed {
	std::string bytes;
	milliseconds took;
};
Timed timed_read(const std::string& path, off_t offset, size_t size)
{
	Timed result{std::string(size, '\0'), {}};
	int fd = open(path.c_str(), O_RDONLY);
	Clock::time_point start = Clock::now();
	ssize_t got = fd < 0 ? -1 : pread(fd, result.bytes.data(), size, offset);
	result.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
	result.bytes.resize(got < 0 ? 0 : size_t(got));
	if (fd >= 0)
		close(fd);
	return result;
}

class StallFsTest : public testing::Test
{
protected:
	void SetUp() override
	{
		std::string why;
		if (!StallFs::Available(&why))
			GTEST_SKIP() << "no FUSE mount possible: " << why;
		char pattern[] = "/tmp/quibo-stall-source.XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fSource = pattern;
		std::mt19937 random(18);
		fContents.resize(3 << 20);
		for (char& c : fContents)
			c = char(random());
		std::ofstream(fSource + "/data.bin", std::ios::binary) << fContents;
		fFs = std::make_unique<StallFs>(fSource);
		ASSERT_TRUE(fFs->Mounted()) << fFs->Error();
	}

	void TearDown() override
	{
		fFs.reset();
		if (!fSource.empty()) {
			unlink((fSource + "/data.bin").c_str());
			rmdir(fSource.c_str());
		}
	}

	std::future<Timed> ReadLater(off_t offset, size_t size)
	{
		return std::async(std::launch::async, timed_read, fFs->Path("data.bin"), offset, size);
	}

	std::string fSource;
	std::string fContents;
	std::unique_ptr<StallFs> fFs;
};

TEST_F(StallFsTest, MirrorsContentsAndCountsReads)
{
	int64 before = fFs->Reads();
	EXPECT_EQ(read_file(fFs->Path("data.bin")), fContents);
	// Direct I/O: every read of the file reaches the mirror, again the
	// second time.
	int64 first = fFs->Reads() - before;
	EXPECT_GT(first, 0);
	EXPECT_EQ(read_file(fFs->Path("data.bin")), fContents);
	EXPECT_GE(fFs->Reads() - before, 2 * first);
	EXPECT_EQ(fFs->StalledReads(), 0);

	// The control files are not listed.
	DIR* folder = opendir(fFs->Path().c_str());
	ASSERT_NE(folder, nullptr);
	std::vector<std::string> names;
	while (dirent* entry = readdir(folder))
		names.emplace_back(entry->d_name);
	closedir(folder);
	EXPECT_NE(std::find(names.begin(), names.end(), "data.bin"), names.end());
	EXPECT_EQ(std::find(names.begin(), names.end(), ".stall"), names.end());
}

TEST_F(StallFsTest, RefusesWrites)
{
	int fd = open(fFs->Path("data.bin").c_str(), O_WRONLY);
	EXPECT_LT(fd, 0);
	EXPECT_EQ(errno, EROFS);
	EXPECT_LT(open(fFs->Path("new.bin").c_str(), O_WRONLY | O_CREAT, 0600), 0);
	// A command the mirror does not know is refused too.
	int control = open(fFs->Path(".stall").c_str(), O_WRONLY);
	ASSERT_GE(control, 0);
	EXPECT_LT(write(control, "spin 10\n", 8), 0);
	EXPECT_EQ(errno, EINVAL);
	close(control);
}

// A block holds a read until it ends; then the read completes whole.
TEST_F(StallFsTest, BlockedReadCompletesAfterTheBlock)
{
	ASSERT_TRUE(fFs->Block(600000));
	std::future<Timed> read = ReadLater(1 << 20, 65536);
	ASSERT_EQ(read.wait_for(kWatchdog), std::future_status::ready);
	Timed result = read.get();
	EXPECT_GE(result.took.count(), 500);
	EXPECT_EQ(result.bytes, fContents.substr(1 << 20, 65536));
	EXPECT_EQ(fFs->StalledReads(), 1);
	// After the block, reads run at once.
	EXPECT_LT(timed_read(fFs->Path("data.bin"), 0, 4096).took.count(), 300);
}

// A longer block given while a read waits holds it until the new end.
TEST_F(StallFsTest, NewBlockHoldsAWaitingRead)
{
	ASSERT_TRUE(fFs->Block(300000));
	std::future<Timed> read = ReadLater(4096, 4096);
	ASSERT_TRUE(fFs->WaitForStalledReads(1, kWatchdogUs));
	ASSERT_TRUE(fFs->Block(1000000));
	ASSERT_EQ(read.wait_for(kWatchdog), std::future_status::ready);
	Timed result = read.get();
	EXPECT_GE(result.took.count(), 900);
	EXPECT_EQ(result.bytes, fContents.substr(4096, 4096));
	EXPECT_EQ(fFs->StalledReads(), 1);
}

// Release lets a read waiting on a long block go on at once.
TEST_F(StallFsTest, ReleaseEndsABlockEarly)
{
	ASSERT_TRUE(fFs->Block(60000000));
	std::future<Timed> read = ReadLater(0, 4096);
	ASSERT_TRUE(fFs->WaitForStalledReads(1, kWatchdogUs));
	EXPECT_EQ(fFs->StalledReads(), 1);
	EXPECT_EQ(read.wait_for(milliseconds(200)), std::future_status::timeout);
	ASSERT_TRUE(fFs->Release());
	ASSERT_EQ(read.wait_for(kWatchdog), std::future_status::ready);
	Timed result = read.get();
	EXPECT_LT(result.took.count(), 10000);
	EXPECT_EQ(result.bytes, fContents.substr(0, 4096));
}

// A command for one file holds or fails that file only; "go" for it, or
// for every file, ends it. Opens and failed reads are counted.
TEST_F(StallFsTest, CommandsForOneFileLeaveTheOthers)
{
	std::ofstream(fSource + "/other.bin", std::ios::binary) << fContents.substr(0, 8192);
	int64 opens = fFs->Opens();
	ASSERT_TRUE(fFs->Block(60000000, "data.bin"));
	std::future<Timed> held = ReadLater(0, 4096);
	ASSERT_TRUE(fFs->WaitForStalledReads(1, kWatchdogUs));
	Timed other = timed_read(fFs->Path("other.bin"), 0, 4096);
	EXPECT_LT(other.took.count(), 1000);
	EXPECT_EQ(other.bytes, fContents.substr(0, 4096));
	EXPECT_EQ(held.wait_for(milliseconds(100)), std::future_status::timeout);
	ASSERT_TRUE(fFs->Release("data.bin"));
	ASSERT_EQ(held.wait_for(kWatchdog), std::future_status::ready);
	EXPECT_EQ(held.get().bytes, fContents.substr(0, 4096));
	EXPECT_EQ(fFs->Opens() - opens, 2);

	ASSERT_TRUE(fFs->FailReads("other.bin"));
	int fd = open(fFs->Path("other.bin").c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	char byte;
	EXPECT_LT(pread(fd, &byte, 1, 0), 0);
	EXPECT_EQ(errno, EIO);
	EXPECT_EQ(fFs->FailedReads(), 1);
	EXPECT_EQ(timed_read(fFs->Path("data.bin"), 0, 4096).bytes, fContents.substr(0, 4096));
	ASSERT_TRUE(fFs->Release());
	EXPECT_EQ(pread(fd, &byte, 1, 0), 1);
	close(fd);
	unlink((fSource + "/other.bin").c_str());
}

// A delay slows each read by its amount, and ends after its duration.
TEST_F(StallFsTest, DelaySlowsEachRead)
{
	ASSERT_TRUE(fFs->Delay(250000, 1500000));
	Timed first = timed_read(fFs->Path("data.bin"), 0, 4096);
	Timed second = timed_read(fFs->Path("data.bin"), 8192, 4096);
	EXPECT_GE(first.took.count(), 200);
	EXPECT_GE(second.took.count(), 200);
	EXPECT_EQ(second.bytes, fContents.substr(8192, 4096));
	std::this_thread::sleep_for(milliseconds(1500));
	EXPECT_LT(timed_read(fFs->Path("data.bin"), 0, 4096).took.count(), 200);
}

// Unmounting with a read stalled and a file open still ends the mount.
TEST_F(StallFsTest, UnmountsWithAReadWaiting)
{
	int open_file = open(fFs->Path("data.bin").c_str(), O_RDONLY);
	ASSERT_GE(open_file, 0);
	ASSERT_TRUE(fFs->Block(60000000));
	std::future<Timed> read = ReadLater(0, 4096);
	ASSERT_TRUE(fFs->WaitForStalledReads(1, kWatchdogUs));
	std::string mount = fFs->Path();
	EXPECT_TRUE(fFs->Unmount());
	ASSERT_EQ(read.wait_for(kWatchdog), std::future_status::ready);
	struct stat inner, outer;
	ASSERT_EQ(stat(mount.c_str(), &inner), 0);
	ASSERT_EQ(stat((mount + "/..").c_str(), &outer), 0);
	EXPECT_EQ(inner.st_dev, outer.st_dev);
	close(open_file);
}

} // namespace
