// A chip image against time: the fresh chip, bringing an image forward, and taking one.
#include <gtest/gtest.h>

#include <limits>

#include "pcf8563/image.h"
#include "sim_test_support.h"

namespace simtest {
namespace {

using sim::ChipImage;

// A quarter past a whole second, so that code which rounded to the host's seconds would give a
// different phase.
constexpr std::int64_t kSavedAt = 1700000000LL * 1000000000LL + 250000000;
// Signed, because offsets into the past are built from it.
constexpr std::int64_t kNs = 1000000000LL;

TEST(ChipImage, FreshChip) {
    const ChipImage image = sim::freshImage(kSavedAt);
    EXPECT_EQ(image.savedAtNs, kSavedAt);
    // VL set, 2000-01-01 00:00:00, a Saturday, century flag set.
    EXPECT_EQ(hex(timeOf(image.registers)), hex({0x80, 0x00, 0x00, 0x01, 6, 0x81, 0x00}));
    // With the STOP bit set the chip's clock would stand still.
    EXPECT_EQ(image.registers[Pcf8563::kControlStatus1] & Pcf8563::kStop, 0);
}

TEST(ChipImage, ChipAtCountsWholeSecondsAndKeepsThePhase) {
    // The last second before the year rolls over, so one more second carries through every field
    // up to the century flag.
    const ChipImage image{withTime({0x59, 0x59, 0x23, 0x31, 5, 0x12, 0x99}), kSavedAt};
    struct Case {
        std::int64_t later;
        TimeRegisters time;
        std::uint32_t subsecond;
    };
    // The phase counts from the saved instant, not from the host's full second. After 61.25 s,
    // 23:59:59 has become 00:01:00 on the next day with 250000000 ns over. An instant before the
    // saved one counts as no time passed, so the registers never run backwards.
    const Case cases[] = {
        {0, {0x59, 0x59, 0x23, 0x31, 5, 0x12, 0x99}, 0},
        {999999999, {0x59, 0x59, 0x23, 0x31, 5, 0x12, 0x99}, 999999999},
        {61 * kNs + 250000000, {0x00, 0x01, 0x00, 0x01, 6, 0x81, 0x00}, 250000000},
        {-1, {0x59, 0x59, 0x23, 0x31, 5, 0x12, 0x99}, 0},  // the host clock went back
        {-3600 * kNs, {0x59, 0x59, 0x23, 0x31, 5, 0x12, 0x99}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.later);
        const Pcf8563 chip = sim::chipAt(image, kSavedAt + c.later);
        EXPECT_EQ(hex(timeOf(chip.registers())), hex(c.time));
        EXPECT_EQ(chip.subsecondNanoseconds(), c.subsecond);
        EXPECT_FALSE(chip.inTransfer());
    }
}

TEST(ChipImage, ChipAtAcrossTheWholeRangeOfInstants) {
    const ChipImage image{withTime({0x00, 0x00, 0x00, 0x01, 1, 0x01, 0x00}),
                          std::numeric_limits<std::int64_t>::min()};
    const std::int64_t now = std::numeric_limits<std::int64_t>::max();
    const Pcf8563 chip = sim::chipAt(image, now);
    // From the smallest to the largest instant is 2^64 - 1 ns, which no signed 64-bit difference
    // can hold; it has to be taken unsigned.
    const std::uint64_t elapsed = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t seconds = elapsed / kSecond;
    // The image starts on weekday 1, and each full 86400 s moves it on by one, modulo 7.
    EXPECT_EQ(hex(timeOf(chip.registers())),
              hex(timeAtCycleSeconds(seconds, static_cast<unsigned>((1 + seconds / 86400) % 7))));
    EXPECT_EQ(chip.subsecondNanoseconds(), elapsed % kSecond);
}

TEST(ChipImage, ImageOfStepsBackByThePhase) {
    const ChipImage image{withTime({0x10, 0x20, 0x08, 0x15, 3, 0x86, 0x24}), kSavedAt};
    // 125.4 s after the image was saved, so the chip is 400000000 ns into a second.
    const std::int64_t now = kSavedAt + 125 * kNs + 400000000;
    const Pcf8563 chip = sim::chipAt(image, now);
    const ChipImage taken = sim::imageOf(chip, now);
    EXPECT_EQ(taken.registers, chip.registers());
    // An image has no field for the phase. The 0.4 s is taken off the saved instant instead, which
    // then marks the start of the chip's current second.
    EXPECT_EQ(taken.savedAtNs, kSavedAt + 125 * kNs);
    // Taking the image and bringing it forward again is the same chip.
    const std::int64_t later = now + 7 * kNs + 700000000;
    Pcf8563 kept = chip;
    // 0.4 s + 7.7 s makes eight more seconds and a phase of 100000000 ns, so a lost phase would
    // show in the registers too.
    kept.elapse(7 * kSecond + 700000000);
    const Pcf8563 reloaded = sim::chipAt(taken, later);
    EXPECT_EQ(reloaded.registers(), kept.registers());
    EXPECT_EQ(reloaded.subsecondNanoseconds(), kept.subsecondNanoseconds());
}

TEST(ChipImage, ImageOfCountsTimeHeldInAnOpenTransfer) {
    Pcf8563 chip(withTime({0x58, 0x59, 0x23, 0x31, 5, 0x12, 0x99}));
    chip.elapse(300000000);
    // While a transfer is open the registers hold still and the time that passes is kept aside.
    chip.start(true);
    chip.elapse(2 * kSecond + 500000000);
    const ChipImage taken = sim::imageOf(chip, kSavedAt);
    // The phase of 0.3 s and the 2.5 s held back are both taken off, 2.8 s in all.
    EXPECT_EQ(taken.savedAtNs, kSavedAt - 2 * kNs - 800000000);
    // Ending the transfer lets the held time into the registers, which then roll over into the
    // next year just as the reloaded image does.
    chip.stop();
    const Pcf8563 reloaded = sim::chipAt(taken, kSavedAt);
    EXPECT_EQ(reloaded.registers(), chip.registers());
    EXPECT_EQ(reloaded.subsecondNanoseconds(), chip.subsecondNanoseconds());
}

TEST(ChipImage, ImageOfSaturatesAtTheEarliestInstant) {
    Pcf8563 chip(withTime({0x00, 0x00, 0x00, 0x01, 1, 0x01, 0x00}));
    chip.elapse(500000000);
    const std::int64_t earliest = std::numeric_limits<std::int64_t>::min();
    // Going back 500000000 ns from 100 ns after the earliest instant would overflow, so the result
    // stays at the earliest one.
    EXPECT_EQ(sim::imageOf(chip, earliest + 100).savedAtNs, earliest);
}

}  // namespace
}  // namespace simtest
