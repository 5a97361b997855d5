// The virtual clock: master clock cycles counted across rate changes.

#include <gtest/gtest.h>

#include "model_test_support.h"

namespace {

using namespace sim::emu;
using namespace model_test;

TEST(VirtualClockTest, CountsMasterClockCyclesAcrossRateChanges) {
    VirtualClock clock;
    // The 7 ticks left over are too few for an eleventh cycle, and after the rate change they add
    // none to the count: 10 + 2 = 12. Cycle 14 is then exactly two new periods away.
    clock.advance(10 * VirtualClock::kSlowClockTicks + 7);
    EXPECT_EQ(clock.mckCycles(), 10U);
    runMainClock(clock);
    clock.advance(2 * kMck);
    EXPECT_EQ(clock.mckCycles(), 12U);
    EXPECT_EQ(clock.mckHz(), 18'432'000U);
    EXPECT_EQ(clock.timeOfMckCycle(14), clock.now() + 2 * kMck);
    EXPECT_EQ(VirtualClock::toNanoseconds(VirtualClock::kTicksPerSecond), 1'000'000'000U);
    // 1/32768 s is 30517.578 ns, and the fraction is dropped.
    EXPECT_EQ(VirtualClock::toNanoseconds(VirtualClock::kSlowClockTicks), 30'517U);
}

}  // namespace
