// The allocation and read counter the real-time tests rely on: each C
// allocation function and each read of a file is seen on a counted thread,
// nothing on the others, not the reads of pipes, and what FFmpeg does inside
// the media add-on is seen too.
#include "AllocationCounter.h"

#include "SyntheticExtractor.h"
#include "media/MediaFile.h"
#include "media/MediaTrack.h"

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace
{

using quibo::testing::counted_calls;
using quibo::testing::CountedCalls;

CountedCalls difference(const CountedCalls& after, const CountedCalls& before)
{
	return {after.cppNew - before.cppNew, after.cAllocations - before.cAllocations,
	        after.frees - before.frees, after.fileReads - before.fileReads};
}

// What body calls on a fresh counted thread.
CountedCalls counted_on_a_thread(const std::function<void()>& body)
{
	CountedCalls before = counted_calls();
	std::thread([&] {
		quibo::testing::count_allocations_of_this_thread();
		body();
		quibo::testing::stop_counting_this_thread();
	}).join();
	return difference(counted_calls(), before);
}

// Called through volatile pointers, so the compiler cannot pair up and drop
// a malloc and its free.
void* (*volatile gMalloc)(size_t) = malloc;
void* (*volatile gCalloc)(size_t, size_t) = calloc;
void* (*volatile gRealloc)(void*, size_t) = realloc;
void (*volatile gFree)(void*) = free;
int (*volatile gPosixMemalign)(void**, size_t, size_t) = posix_memalign;
void* (*volatile gAlignedAlloc)(size_t, size_t) = aligned_alloc;
void* (*volatile gMemalign)(size_t, size_t) = memalign;

struct AllocationCase {
	const char* name;
	std::function<void()> body;
	int64 allocations;
	int64 frees;
};

class AllocationCounterTest : public testing::Test
{
protected:
	void SetUp() override
	{
		if (!quibo::testing::c_calls_counted())
			GTEST_SKIP() << "the sanitizers own malloc in this build: C calls are not counted";
	}
};

TEST_F(AllocationCounterTest, CountsEachAllocationFunction)
{
	const AllocationCase cases[] = {
	        {"malloc", [] { gFree(gMalloc(24)); }, 1, 1},
	        {"calloc", [] { gFree(gCalloc(3, 8)); }, 1, 1},
	        {"realloc", [] { gFree(gRealloc(gRealloc(nullptr, 8), 4096)); }, 2, 1},
	        {"posix_memalign",
	         [] {
		         void* block = nullptr;
		         ASSERT_EQ(gPosixMemalign(&block, 64, 100), 0);
		         EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
		         gFree(block);
	         },
	         1, 1},
	        {"posix_memalign_bad_alignment",
	         [] {
		         void* block = nullptr;
		         EXPECT_EQ(gPosixMemalign(&block, 3, 100), EINVAL);
	         },
	         1, 0},
	        {"aligned_alloc", [] { gFree(gAlignedAlloc(32, 64)); }, 1, 1},
	        {"memalign", [] { gFree(gMemalign(128, 10)); }, 1, 1},
	        {"free_null", [] { gFree(nullptr); }, 0, 0},
	        // operator new counts as itself and as the malloc beneath it.
	        {"new",
	         [] {
		         static int* volatile kept;
		         kept = new int(1);
		         delete kept;
	         },
	         1, 1},
	};
	for (const AllocationCase& c : cases) {
		CountedCalls calls = counted_on_a_thread(c.body);
		EXPECT_EQ(calls.cAllocations, c.allocations) << c.name;
		EXPECT_EQ(calls.frees, c.frees) << c.name;
		EXPECT_EQ(calls.fileReads, 0) << c.name;
		EXPECT_EQ(calls.cppNew, strcmp(c.name, "new") == 0 ? 1 : 0) << c.name;
	}
}

// Only counted threads count, and a thread can stop.
TEST_F(AllocationCounterTest, OtherThreadsAreNotCounted)
{
	CountedCalls before = counted_calls();
	std::thread([] {
		for (int i = 0; i < 100; i++)
			gFree(gMalloc(16));
	}).join();
	CountedCalls stopped = counted_on_a_thread([] {
		quibo::testing::stop_counting_this_thread();
		gFree(gMalloc(16));
	});
	EXPECT_EQ(counted_calls().cAllocations - before.cAllocations, 0);
	EXPECT_EQ(stopped.cAllocations, 0);
}

// Each read function counts on a file; a pipe's reads do not.
TEST_F(AllocationCounterTest, CountsReadsOfFiles)
{
	quibo::testing::TempFolder folder;
	std::string path = folder.Write("data", std::string(8192, 'x'));
	int file = open(path.c_str(), O_RDONLY);
	ASSERT_GE(file, 0);
	int pipeEnds[2];
	ASSERT_EQ(pipe(pipeEnds), 0);
	ASSERT_EQ(write(pipeEnds[1], "abc", 3), 3);
	CountedCalls calls = counted_on_a_thread([&] {
		char buffer[512];
		EXPECT_EQ(read(file, buffer, sizeof buffer), 512);
		EXPECT_EQ(pread(file, buffer, sizeof buffer, 1024), 512);
		EXPECT_EQ(pread64(file, buffer, sizeof buffer, 2048), 512);
		iovec vector[2] = {{buffer, 100}, {buffer + 100, 100}};
		EXPECT_EQ(readv(file, vector, 2), 200);
		EXPECT_EQ(read(pipeEnds[0], buffer, 3), 3);
	});
	EXPECT_EQ(calls.fileReads, 4);
	EXPECT_EQ(calls.cAllocations, 0);
	close(file);
	close(pipeEnds[0]);
	close(pipeEnds[1]);
}

// Opening and decoding a real file goes through the media add-on and
// FFmpeg, loaded at run time: their allocations and reads are seen.
TEST_F(AllocationCounterTest, SeesTheMediaAddOn)
{
	quibo::testing::TempFolder folder;
	std::string path = folder.File("tone.mp3");
	ASSERT_TRUE(quibo::testing::make_tone(path, "-c:a libmp3lame -b:a 128k", 0.5));
	entry_ref ref = quibo::testing::ref_for(path);
	CountedCalls calls = counted_on_a_thread([&] {
		BMediaFile file(&ref);
		ASSERT_EQ(file.InitCheck(), B_OK);
		BMediaTrack* track = file.TrackAt(0);
		ASSERT_NE(track, nullptr);
		media_format format;
		ASSERT_EQ(track->DecodedFormat(&format), B_OK);
		std::vector<uint8> buffer(format.u.raw_audio.buffer_size);
		int64 frames = 0;
		media_header header;
		EXPECT_EQ(track->ReadFrames(buffer.data(), &frames, &header), B_OK);
		file.ReleaseTrack(track);
	});
	EXPECT_GT(calls.cAllocations, 0);
	EXPECT_GT(calls.frees, 0);
	EXPECT_GT(calls.fileReads, 0);
}

} // namespace
