// The console's byte ring (platform/ring/byte_ring.h): order, full and empty, the refusal and
// count of bytes offered to a full ring, and the indices wrapping past 2^32.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "ring/byte_ring.h"

namespace {

using zel::ring::ByteRing;

template <std::uint32_t N>
std::vector<std::uint8_t> drain(ByteRing<N>& ring) {
    std::vector<std::uint8_t> bytes;
    while (!ring.empty()) bytes.push_back(ring.take());
    return bytes;
}

TEST(ByteRing, GivesBackWhatWasPutInOrder) {
    ByteRing<8> ring;
    EXPECT_TRUE(ring.empty());
    for (std::uint8_t b : {'a', 'b', 'c'}) EXPECT_TRUE(ring.put(b));
    EXPECT_EQ(ring.count(), 3u);
    EXPECT_EQ(drain(ring), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(ring.refused(), 0u);
}

// Past its size the ring refuses and counts; the bytes it holds stay as they were, and it takes
// bytes again once one is taken.
TEST(ByteRing, FullRingRefusesAndCountsTheExcessKeepingWhatItHolds) {
    ByteRing<4> ring;
    for (std::uint8_t b = 0; b < 4; ++b) EXPECT_TRUE(ring.put(b));
    EXPECT_TRUE(ring.full());
    for (std::uint8_t b = 10; b < 13; ++b) EXPECT_FALSE(ring.put(b));
    EXPECT_EQ(ring.refused(), 3u);
    EXPECT_EQ(ring.count(), 4u);
    EXPECT_EQ(ring.take(), 0);
    EXPECT_TRUE(ring.put(99));
    EXPECT_EQ(drain(ring), (std::vector<std::uint8_t>{1, 2, 3, 99}));
    EXPECT_EQ(ring.refused(), 3u);
}

// Each slot is used: a ring of N holds N bytes, not N - 1, wherever its indices stand.
TEST(ByteRing, HoldsExactlyItsSizeFromEveryStartingSlot) {
    for (std::uint32_t start = 0; start < 8; ++start) {
        ByteRing<8> ring(start);
        std::uint32_t accepted = 0;
        for (std::uint8_t b = 0; b < 10; ++b) accepted += ring.put(b) ? 1 : 0;
        EXPECT_EQ(accepted, 8u) << "start " << start;
        EXPECT_EQ(drain(ring), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}))
            << "start " << start;
    }
}

// The indices count every byte ever passed and wrap as unsigned numbers: full, empty and the
// order hold across the wrap.
TEST(ByteRing, IndicesWrapPastTheirRange) {
    for (std::uint32_t before : {1u, 2u, 3u, 4u, 5u}) {
        ByteRing<4> ring(UINT32_MAX - before + 1);
        for (std::uint8_t b = 1; b <= 4; ++b) EXPECT_TRUE(ring.put(b));
        EXPECT_TRUE(ring.full()) << before;
        EXPECT_FALSE(ring.put(5)) << before;
        EXPECT_EQ(ring.count(), 4u) << before;
        EXPECT_EQ(drain(ring), (std::vector<std::uint8_t>{1, 2, 3, 4})) << before;
        EXPECT_TRUE(ring.empty()) << before;
    }
}

// Puts and takes interleaved at random agree with a queue that refuses past the size.
TEST(ByteRing, AgreesWithAReferenceQueue) {
    std::mt19937 random(23);
    ByteRing<16> ring(UINT32_MAX - 40);
    std::deque<std::uint8_t> reference;
    std::uint32_t refused = 0;
    for (int step = 0; step < 20000; ++step) {
        if (random() % 3 != 0) {
            const auto byte = static_cast<std::uint8_t>(random());
            const bool room = reference.size() < 16;
            ASSERT_EQ(ring.put(byte), room) << step;
            if (room) {
                reference.push_back(byte);
            } else {
                ++refused;
            }
        } else if (!reference.empty()) {
            ASSERT_EQ(ring.take(), reference.front()) << step;
            reference.pop_front();
        }
        ASSERT_EQ(ring.count(), reference.size()) << step;
        ASSERT_EQ(ring.full(), reference.size() == 16) << step;
    }
    EXPECT_EQ(ring.refused(), refused);
}

}  // namespace
