// The periodic interval timer's counters, periods and refusals.
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "emulator/peripherals/pit.h"
#include "model_test_support.h"

namespace {

using namespace sim::emu;
using namespace model_test;

// Runs a Pit on a virtual clock and checks its counters, its next event and its interrupt line
// against periods worked out by hand. The tests write PIT_MR, move the clock by whole counts and
// read the result back through PIIR, which leaves the state alone, or PIVR, which clears PICNT and
// PITS. The model catches up with the clock when it is accessed or asked for its next event, so
// the line is looked at only after such a call. A period lasts PIV + 1 counts.
class PitTest : public ::testing::Test {
protected:
    PitTest() { runMainClock(clock); }
    void advanceCounts(std::uint64_t counts) { advanceMck(clock, counts * Pit::kMckPerCount); }
    static std::uint32_t picnt(std::uint32_t value) { return value >> Pit::kPicntLow; }
    static std::uint32_t cpiv(std::uint32_t value) { return value & Pit::kCpivMask; }

    VirtualClock clock;
    // Built from the clock, so it has to be declared after it.
    Pit pit{clock};
};

TEST_F(PitTest, PiirReadsWithoutClearingAndPivrClears) {
    mustWrite(pit, Pit::kMr, 1151 | Pit::kMrPiten);
    // PIV 1151 makes a period of 1152 counts: three whole periods give PICNT 3 and the 5 counts
    // left over are CPIV.
    advanceCounts(3 * 1152 + 5);
    const std::uint32_t first = mustRead(pit, Pit::kPiir);
    EXPECT_EQ(picnt(first), 3U);
    EXPECT_EQ(cpiv(first), 5U);
    EXPECT_EQ(mustRead(pit, Pit::kPiir), first) << "PIIR changes nothing";
    EXPECT_EQ(mustRead(pit, Pit::kSr), Pit::kSrPits);
    // PIVR answers with the values from before its own clearing.
    EXPECT_EQ(mustRead(pit, Pit::kPivr), first);
    const std::uint32_t after = mustRead(pit, Pit::kPiir);
    EXPECT_EQ(picnt(after), 0U) << "reading PIVR clears PICNT";
    EXPECT_EQ(cpiv(after), 5U);
    EXPECT_EQ(mustRead(pit, Pit::kSr), 0U) << "and PITS";
    // CPIV was left at 5, so 1152 more counts cross exactly one period end and stop at 5 again.
    advanceCounts(1152);
    EXPECT_EQ(picnt(mustRead(pit, Pit::kPiir)), 1U);
}

TEST_F(PitTest, NextEventIsThePeriodBoundary) {
    mustWrite(pit, Pit::kMr, 1151 | Pit::kMrPiten);
    advanceCounts(100);
    // 100 of the 1152 counts are gone, which leaves 1052 to the end of the period.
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
    // Switched off 40 counts into a period of 100. The period still runs to its end and is counted
    // once; of the 200 counts that follow, the last 140 change nothing.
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
    // The cases take the shortest period of one count, two neighbouring values, the largest PIV of
    // 20 bits, and one period with the master clock on the slow clock.
    for (const Case c : {Case{0, kMck}, Case{1151, kMck}, Case{1152, kMck}, Case{0xF'FFFF, kMck},
                         Case{1151, VirtualClock::kSlowClockTicks}}) {
        clock.setClocks(c.ticksPerMck, c.ticksPerMck);
        pit.reset();
        mustWrite(pit, Pit::kMr, c.piv | Pit::kMrPiten);
        // Widened to 64 bits before the multiplication, since the ticks of the longest period may
        // not fit in 32.
        const std::uint64_t periodTicks =
            (std::uint64_t{c.piv} + 1) * Pit::kMckPerCount * c.ticksPerMck;
        EXPECT_EQ(pit.nextEvent(), std::optional<std::uint64_t>(clock.now() + periodTicks))
            << "PIV " << c.piv;
        // One count short of the third period end. For PIV 1151 that is 3455 counts, or 2 * 1152 +
        // 1151, so PICNT is 2 and CPIV stands at PIV.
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
    // The line follows the level of PITS and PITIEN together, so enabling the interrupt raises it
    // for a period that ended earlier.
    mustWrite(pit, Pit::kMr, 1151 | Pit::kMrPiten | Pit::kMrPitien);
    EXPECT_TRUE(pit.interrupt.high()) << "PITS was set before PITIEN";
    mustRead(pit, Pit::kPiir);
    EXPECT_TRUE(pit.interrupt.high()) << "PIIR changes nothing";
    mustRead(pit, Pit::kPivr);
    EXPECT_FALSE(pit.interrupt.high()) << "reading PIVR clears PITS";
    // One count short of the next period end, to show that the line does not rise early.
    advanceCounts(1151);
    static_cast<void>(pit.nextEvent());
    EXPECT_FALSE(pit.interrupt.high());
    advanceCounts(1);
    static_cast<void>(pit.nextEvent());
    EXPECT_TRUE(pit.interrupt.high()) << "at the period's end";
    pit.reset();
    EXPECT_FALSE(pit.interrupt.high());
}

// PIT_MR rewritten while a period runs, as a timer that picks each period at the end of the
// last does: the sheet gives no rule for it, so the model takes the plainest reading and
// accepts it in any case. The count goes on and the period under way ends when it reaches the
// new PIV; a count already past the new PIV starts again from 0, no period counted. The periods
// counted before the write stay counted.
TEST_F(PitTest, ModeRewrittenInAPeriodGivesThePeriodUnderWayTheNewPiv) {
    struct Case {
        const char* what;
        std::uint32_t oldPiv;
        std::uint64_t countsBefore;  // into the second period
        std::uint32_t newPiv;
        std::uint64_t countsToEnd;  // from the write to the period's end
    };
    // The length of a period of PIV 1151 in counts, used as the unit of the cases below.
    constexpr std::uint32_t kMs = 1152;
    // In the first three cases the counts already made are taken off the new period, as in 1152 -
    // 200 = 952. In the last one 2304 counts are past the new PIV of 1151, so a full 1152 are
    // still to come.
    for (const Case c :
         {Case{"longer, just after a period end", kMs - 1, 5, 910 * kMs - 1, 910 * kMs - 5},
          Case{"shorter, just after a period end", 910 * kMs - 1, 200, kMs - 1, kMs - 200},
          Case{"the same, PITIEN set", kMs - 1, 100, kMs - 1, kMs - 100},
          Case{"shorter than the count so far", 10 * kMs - 1, 2 * kMs, kMs - 1, kMs}}) {
        pit.reset();
        mustWrite(pit, Pit::kMr, c.oldPiv | Pit::kMrPiten);
        // One whole old period, which leaves PICNT at 1, and then countsBefore into the second.
        advanceCounts(std::uint64_t{c.oldPiv} + 1 + c.countsBefore);
        mustWrite(pit, Pit::kMr, c.newPiv | Pit::kMrPiten | Pit::kMrPitien);
        EXPECT_EQ(picnt(mustRead(pit, Pit::kPiir)), 1U) << c.what;
        EXPECT_EQ(pit.nextEvent(), std::optional<std::uint64_t>(
                                       clock.now() + c.countsToEnd * Pit::kMckPerCount * kMck))
            << c.what;
        advanceCounts(c.countsToEnd - 1);
        EXPECT_EQ(picnt(mustRead(pit, Pit::kPiir)), 1U) << c.what;
        advanceCounts(1);
        // One period from before the write and one from after it. Reading PIVR clears PICNT, so
        // the full new period that follows reads as 1.
        const std::uint32_t value = mustRead(pit, Pit::kPivr);
        EXPECT_EQ(picnt(value), 2U) << c.what;
        EXPECT_EQ(cpiv(value), 0U) << c.what;
        advanceCounts(std::uint64_t{c.newPiv} + 1);
        EXPECT_EQ(picnt(mustRead(pit, Pit::kPiir)), 1U) << c.what << ": the next period too";
    }
}

}  // namespace
