// The periodic interval timer's counters, periods and refusals.
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "emulator/peripherals/pit.h"
#include "model_test_support.h"

namespace {

using namespace sim::emu;
using namespace model_test;

class PitTest : public ::testing::Test {
protected:
    PitTest() { runMainClock(clock); }
    void advanceCounts(std::uint64_t counts) { advanceMck(clock, counts * Pit::kMckPerCount); }
    static std::uint32_t picnt(std::uint32_t value) { return value >> Pit::kPicntLow; }
    static std::uint32_t cpiv(std::uint32_t value) { return value & Pit::kCpivMask; }

    VirtualClock clock;
    Pit pit{clock};
};

TEST_F(PitTest, PiirReadsWithoutClearingAndPivrClears) {
    mustWrite(pit, Pit::kMr, 1151 | Pit::kMrPiten);
    advanceCounts(3 * 1152 + 5);
    const std::uint32_t first = mustRead(pit, Pit::kPiir);
    EXPECT_EQ(picnt(first), 3U);
    EXPECT_EQ(cpiv(first), 5U);
    EXPECT_EQ(mustRead(pit, Pit::kPiir), first) << "PIIR changes nothing";
    EXPECT_EQ(mustRead(pit, Pit::kSr), Pit::kSrPits);
    EXPECT_EQ(mustRead(pit, Pit::kPivr), first);
    const std::uint32_t after = mustRead(pit, Pit::kPiir);
    EXPECT_EQ(picnt(after), 0U) << "reading PIVR clears PICNT";
    EXPECT_EQ(cpiv(after), 5U);
    EXPECT_EQ(mustRead(pit, Pit::kSr), 0U) << "and PITS";
    advanceCounts(1152);
    EXPECT_EQ(picnt(mustRead(pit, Pit::kPiir)), 1U);
}

TEST_F(PitTest, NextEventIsThePeriodBoundary) {
    mustWrite(pit, Pit::kMr, 1151 | Pit::kMrPiten);
    advanceCounts(100);
    const std::uint64_t boundary = clock.now() + 1052 * Pit::kMckPerCount * kMck;
    EXPECT_EQ(pit.nextEvent(), std::optional<std::uint64_t>(boundary));
    clock.jumpTo(boundary);
    const std::uint32_t value = mustRead(pit, Pit::kPiir);
    EXPECT_EQ(picnt(value), 1U);
    EXPECT_EQ(cpiv(value), 0U);
}

TEST_F(PitTest, DisabledCounterFinishesItsPeriodAndRests) {
    mustWrite(pit, Pit::kMr, 99 | Pit::kMrPiten);
    advanceCounts(40);
    mustWrite(pit, Pit::kMr, 99);
    advanceCounts(200);
    const std::uint32_t value = mustRead(pit, Pit::kPivr);
    EXPECT_EQ(picnt(value), 1U);
    EXPECT_EQ(cpiv(value), 0U);
    EXPECT_EQ(pit.nextEvent(), std::nullopt);
}

TEST_F(PitTest, AnyPeriodAtAnyMasterClockCountsItsPeriods) {
    struct Case {
        std::uint32_t piv;
        std::uint64_t ticksPerMck;
    };
    for (const Case c : {Case{0, kMck}, Case{1151, kMck}, Case{1152, kMck}, Case{0xF'FFFF, kMck},
                         Case{1151, VirtualClock::kSlowClockTicks}}) {
        clock.setClocks(c.ticksPerMck, c.ticksPerMck);
        pit.reset();
        mustWrite(pit, Pit::kMr, c.piv | Pit::kMrPiten);
        const std::uint64_t periodTicks =
            (std::uint64_t{c.piv} + 1) * Pit::kMckPerCount * c.ticksPerMck;
        EXPECT_EQ(pit.nextEvent(), std::optional<std::uint64_t>(clock.now() + periodTicks))
            << "PIV " << c.piv;
        clock.advance(3 * periodTicks - c.ticksPerMck * Pit::kMckPerCount);
        EXPECT_EQ(picnt(mustRead(pit, Pit::kPiir)), 2U) << "PIV " << c.piv;
        EXPECT_EQ(cpiv(mustRead(pit, Pit::kPiir)), c.piv) << "PIV " << c.piv;
        clock.advance(c.ticksPerMck * Pit::kMckPerCount);
        EXPECT_EQ(picnt(mustRead(pit, Pit::kPivr)), 3U) << "PIV " << c.piv;
    }
}

TEST_F(PitTest, RefusesWritesToItsCountersAndUndefinedModeBits) {
    for (std::uint32_t offset : {Pit::kSr, Pit::kPivr, Pit::kPiir}) {
        EXPECT_EQ(pit.write(offset, 0).fault, "the register is read-only") << offset;
    }
    EXPECT_EQ(pit.write(Pit::kMr, 1151 | Pit::kMrPiten | bit(26)).fault,
              "PIT_MR bits 0x04000000 are not modelled");
}

TEST_F(PitTest, InterruptLineIsHighWhilePitienAndPitsUntilPivrIsRead) {
    mustWrite(pit, Pit::kMr, 1151 | Pit::kMrPiten);
    advanceCounts(1152);
    static_cast<void>(pit.nextEvent());  // as the board's refresh: the model comes up to now
    EXPECT_FALSE(pit.interrupt.high()) << "PITS without PITIEN";
    mustWrite(pit, Pit::kMr, 1151 | Pit::kMrPiten | Pit::kMrPitien);
    EXPECT_TRUE(pit.interrupt.high()) << "PITS was set before PITIEN";
    mustRead(pit, Pit::kPiir);
    EXPECT_TRUE(pit.interrupt.high()) << "PIIR changes nothing";
    mustRead(pit, Pit::kPivr);
    EXPECT_FALSE(pit.interrupt.high()) << "reading PIVR clears PITS";
    advanceCounts(1151);
    static_cast<void>(pit.nextEvent());
    EXPECT_FALSE(pit.interrupt.high());
    advanceCounts(1);
    static_cast<void>(pit.nextEvent());
    EXPECT_TRUE(pit.interrupt.high()) << "at the period's end";
    pit.reset();
    EXPECT_FALSE(pit.interrupt.high());
}

}  // namespace
