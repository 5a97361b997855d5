// The stacks over a run of several boots: painted once means painted, the deepest use wins, and
// the first broken guard is the one reported.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/memory_map.h"
#include "emulator/machine/stack_meter.h"

namespace {

using namespace sim::emu;

constexpr std::uint32_t kBase = kSramBase + 0x100;
constexpr std::uint32_t kSize = 64;

class StackMeterTest : public ::testing::Test {
protected:
    void put(std::uint32_t address, std::uint32_t word) {
        std::memcpy(sram.data() + (address - kSramBase), &word, sizeof word);
    }
    // As the firmware paints at its start: the guard at the bottom, paint above.
    void paint() {
        put(kBase, kStackGuard);
        for (std::uint32_t at = kBase + 4; at < kBase + kSize; at += 4) {
            put(at, kStackPaint);
        }
    }
    // The top `bytes` of the stack used.
    void use(std::uint32_t bytes) {
        for (std::uint32_t at = kBase + kSize - bytes; at < kBase + kSize; at += 4) {
            put(at, 0);
        }
    }
    const StackReport& report() const { return meter.reports().front(); }

    std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(kSramSize, 0);
    StackMeter meter{{StackRegion{"main", kBase, kSize}}};
};

TEST_F(StackMeterTest, UnpaintedSramSaysNothingAboutUse) {
    meter.measure(sram);
    EXPECT_FALSE(report().painted);
    EXPECT_EQ(report().deepest.bytesUsed, 0U) << "zeroed SRAM is no use of the stack";
    EXPECT_FALSE(report().guardBroken);
}

TEST_F(StackMeterTest, DeepestUseOverBootsAndTheFirstBrokenGuardAreKept) {
    paint();
    meter.watchPaint(sram);
    use(24);
    meter.measure(sram);  // a reset
    EXPECT_TRUE(report().painted);
    EXPECT_EQ(report().deepest.bytesUsed, 24U);

    paint();
    use(8);
    put(kBase, 0x1234'5678);  // overrun
    meter.measure(sram);
    EXPECT_EQ(report().deepest.bytesUsed, 24U) << "a shallower boot does not lower it";
    ASSERT_TRUE(report().guardBroken);
    EXPECT_EQ(report().brokenGuard, 0x1234'5678U);

    put(kBase, 0x0BAD'F00D);
    meter.measure(sram);
    EXPECT_EQ(report().brokenGuard, 0x1234'5678U) << "the first broken guard is the one told";
}

TEST_F(StackMeterTest, PaintSeenWhileRunningCountsWhenItIsGoneByTheEnd) {
    put(kBase, kStackGuard);
    meter.watchPaint(sram);
    put(kBase, 0);  // the SRAM reused by the next boot before it paints again
    meter.measure(sram);
    EXPECT_TRUE(report().painted);
    EXPECT_TRUE(report().guardBroken);
}

}  // namespace
