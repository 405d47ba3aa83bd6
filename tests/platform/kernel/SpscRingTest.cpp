// The single-producer single-consumer ring: writes and reads wrap around its
// end, a full ring takes only what fits and an empty one gives nothing, and
// a writer and a reader on two threads pass every byte once and in order,
// whether the writer copies in or fills the spans the ring hands it.
#include "kernel/SpscRing.h"

#include <chrono>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace
{

TEST(SpscRing, WrapsAroundAndStopsAtFullAndEmpty)
{
	quibo::SpscRing ring(10);
	std::vector<uint8> in(16), out(16, 0);
	std::iota(in.begin(), in.end(), uint8(1));
	EXPECT_EQ(ring.Read(out.data(), 4), 0u);
	EXPECT_EQ(ring.Write(in.data(), 7), 7u);
	EXPECT_EQ(ring.Read(out.data(), 5), 5u);
	// 2 held; 8 fit, across the end of the storage.
	EXPECT_EQ(ring.Write(in.data() + 7, 9), 8u);
	EXPECT_EQ(ring.Writable(), 0u);
	EXPECT_EQ(ring.Readable(), 10u);
	EXPECT_EQ(ring.Read(out.data() + 5, 16), 10u);
	for (size_t i = 0; i < 15; i++)
		EXPECT_EQ(out[i], in[i]) << "byte " << i;
	EXPECT_EQ(ring.Readable(), 0u);
	ring.Write(in.data(), 3);
	ring.Reset();
	EXPECT_EQ(ring.Readable(), 0u);
	EXPECT_EQ(ring.Writable(), 10u);
}

TEST(SpscRing, SpansAreContiguousAndCommitWrapsThem)
{
	quibo::SpscRing ring(10, 6);
	std::vector<uint8> out(10, 0);
	EXPECT_EQ(ring.WriteSpan(7), nullptr) << "past the span limit";
	const std::string eight = "abcdefgh", ten = "0123456789";
	ring.Write(eight.data(), eight.size());
	ring.Read(out.data(), 8);
	// At 8 of 10: a span of 6 runs into the spare tail.
	uint8* span = ring.WriteSpan(6);
	ASSERT_NE(span, nullptr);
	const std::string letters = "UVWXYZ";
	std::copy(letters.begin(), letters.end(), span);
	EXPECT_EQ(ring.Readable(), 0u) << "nothing shows before the commit";
	ring.Commit(5);
	EXPECT_EQ(ring.Readable(), 5u);
	EXPECT_EQ(ring.Read(out.data(), 10), 5u);
	EXPECT_EQ(std::string(out.begin(), out.begin() + 5), "UVWXY");
	ring.Write(ten.data(), ten.size());
	EXPECT_EQ(ring.WriteSpan(1), nullptr) << "a full ring";
}

TEST(SpscRing, TwoThreadsPassEveryByteInOrder)
{
	constexpr size_t kBytes = 4 << 20;
	quibo::SpscRing ring(4093, 777);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	std::thread writer([&] {
		std::vector<uint8> piece(777);
		for (size_t sent = 0; sent < kBytes && std::chrono::steady_clock::now() < deadline;) {
			size_t count = std::min(piece.size(), kBytes - sent);
			for (size_t i = 0; i < count; i++)
				piece[i] = uint8((sent + i) * 7);
			size_t taken = 0;
			if ((sent / 777) % 2 == 0) {
				taken = ring.Write(piece.data(), count);
			} else if (uint8* span = ring.WriteSpan(count)) {
				// Filled in place, across the end of the storage too.
				std::copy(piece.begin(), piece.begin() + count, span);
				ring.Commit(count);
				taken = count;
			}
			sent += taken;
			if (taken < count)
				std::this_thread::yield();
		}
	});
	std::vector<uint8> piece(1000);
	size_t received = 0, wrong = 0;
	while (received < kBytes && std::chrono::steady_clock::now() < deadline) {
		size_t got = ring.Read(piece.data(), piece.size());
		for (size_t i = 0; i < got; i++)
			wrong += piece[i] != uint8((received + i) * 7) ? 1 : 0;
		received += got;
		if (got == 0)
			std::this_thread::yield();
	}
	writer.join();
	EXPECT_EQ(received, kBytes);
	EXPECT_EQ(wrong, 0u);
}

} // namespace
