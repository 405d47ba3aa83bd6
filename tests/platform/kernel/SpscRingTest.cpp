// The single-producer single-consumer ring: writes and reads wrap around its
// end, a full ring takes only what fits and an empty one gives nothing, and
// a writer and a reader on two threads pass every byte once and in order.
#include "kernel/SpscRing.h"

#include <chrono>
#include <gtest/gtest.h>
#include <numeric>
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

TEST(SpscRing, TwoThreadsPassEveryByteInOrder)
{
	constexpr size_t kBytes = 4 << 20;
	quibo::SpscRing ring(4093);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	std::thread writer([&] {
		std::vector<uint8> piece(777);
		for (size_t sent = 0; sent < kBytes && std::chrono::steady_clock::now() < deadline;) {
			size_t count = std::min(piece.size(), kBytes - sent);
			for (size_t i = 0; i < count; i++)
				piece[i] = uint8((sent + i) * 7);
			size_t taken = ring.Write(piece.data(), count);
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
