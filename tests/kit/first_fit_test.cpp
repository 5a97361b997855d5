// The board's heap allocator (platform/heap/first_fit.h) over an arena of its own: alignment,
// exhaustion, reuse of freed blocks and merging of neighbours in every order.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "heap/first_fit.h"

namespace {

using zel::heap::FirstFit;
constexpr std::size_t kUnit = FirstFit::kUnit;
constexpr std::size_t kArenaBytes = 64 * kUnit;

struct Arena {
    alignas(kUnit) std::array<unsigned char, kArenaBytes> bytes{};
    FirstFit heap{bytes.data(), bytes.data() + bytes.size()};

    bool inside(const void* block, std::size_t size) const {
        auto at = reinterpret_cast<std::uintptr_t>(block);
        auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
        return at >= start && at + size <= start + kArenaBytes;
    }
};

TEST(FirstFitHeap, BlocksAreAlignedDisjointAndInside) {
    Arena arena;
    std::vector<std::pair<unsigned char*, std::size_t>> blocks;
    for (std::size_t size : {1u, 0u, 7u, 8u, 16u, 17u, 33u, 100u}) {
        auto* block = static_cast<unsigned char*>(arena.heap.allocate(size));
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kUnit, 0u) << size;
        EXPECT_TRUE(arena.inside(block, size)) << size;
        std::memset(block, static_cast<int>(size), size);
        blocks.emplace_back(block, size);
    }
    for (const auto& [block, size] : blocks) {
        for (std::size_t i = 0; i < size; ++i)
            ASSERT_EQ(block[i], static_cast<unsigned char>(size));
    }
}

TEST(FirstFitHeap, ExhaustedArenaAnswersNull) {
    Arena arena;
    EXPECT_EQ(arena.heap.allocate(kArenaBytes), nullptr);
    EXPECT_EQ(arena.heap.allocate(SIZE_MAX), nullptr);
    EXPECT_EQ(arena.heap.allocate(SIZE_MAX - kUnit + 2), nullptr);
    // The whole arena less one header is the largest block.
    void* all = arena.heap.allocate(kArenaBytes - kUnit);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(arena.heap.allocate(1), nullptr);
    arena.heap.release(all);
    EXPECT_NE(arena.heap.allocate(kArenaBytes - kUnit), nullptr);
}

TEST(FirstFitHeap, NullIsIgnored) {
    Arena arena;
    arena.heap.release(nullptr);
    EXPECT_NE(arena.heap.allocate(kArenaBytes - kUnit), nullptr);
}

// Freed in any order, the blocks merge back into one arena-wide block.
TEST(FirstFitHeap, FreedBlocksMergeInEveryOrder) {
    std::array<int, 5> order = {0, 1, 2, 3, 4};
    do {
        Arena arena;
        std::array<void*, 5> blocks{};
        for (auto& block : blocks) ASSERT_NE(block = arena.heap.allocate(3 * kUnit), nullptr);
        for (int i : order) arena.heap.release(blocks[static_cast<std::size_t>(i)]);
        EXPECT_NE(arena.heap.allocate(kArenaBytes - kUnit), nullptr);
    } while (std::next_permutation(order.begin(), order.end()));
}

// A repeated allocate-and-free, as the clock service does every read, never creeps.
TEST(FirstFitHeap, RepeatedRequestsReuseTheSameBlock) {
    Arena arena;
    void* kept = arena.heap.allocate(5);
    void* first = arena.heap.allocate(44);
    arena.heap.release(first);
    for (int i = 0; i < 1000; ++i) {
        void* again = arena.heap.allocate(44);
        ASSERT_EQ(again, first);
        arena.heap.release(again);
    }
    arena.heap.release(kept);
}

// Random requests and releases against a record of what is held: no two live blocks overlap,
// contents survive, and after everything is freed the arena is whole again.
TEST(FirstFitHeap, RandomTrafficKeepsBlocksApart) {
    Arena arena;
    std::mt19937 random(12345);
    struct Held {
        unsigned char* block;
        std::size_t size;
        unsigned char mark;
    };
    std::vector<Held> held;
    for (int step = 0; step < 5000; ++step) {
        if (held.empty() || random() % 3 != 0) {
            const std::size_t size = random() % (6 * kUnit);
            auto* block = static_cast<unsigned char*>(arena.heap.allocate(size));
            if (block == nullptr) continue;
            ASSERT_TRUE(arena.inside(block, size));
            const auto mark = static_cast<unsigned char>(step);
            std::memset(block, mark, size);
            for (const auto& other : held) {
                ASSERT_TRUE(block + size <= other.block || other.block + other.size <= block ||
                            size == 0 || other.size == 0);
            }
            held.push_back({block, size, mark});
        } else {
            const std::size_t pick = random() % held.size();
            const Held h = held[pick];
            for (std::size_t i = 0; i < h.size; ++i) ASSERT_EQ(h.block[i], h.mark);
            arena.heap.release(h.block);
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(pick));
        }
    }
    for (const auto& h : held) arena.heap.release(h.block);
    EXPECT_NE(arena.heap.allocate(kArenaBytes - kUnit), nullptr);
}

}  // namespace
