// The power management controller driven register by register as a driver would.
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "emulator/peripherals/pmc.h"
#include "model_test_support.h"

namespace {

using namespace sim::emu;
using namespace model_test;

// Takes a Pmc through the start of the main oscillator and the switch of the master clock to it,
// then checks the accesses it refuses. The order matters: the oscillator is enabled, MOSCS comes
// after its start-up time, and only then may PMC_MCKR select it. Time moves only when the test
// advances the virtual clock, so each flag can be looked at just before and just after it changes.
TEST(PmcTest, MainOscillatorIsReadyAfterItsStartUpTime) {
    VirtualClock clock;
    Pmc pmc(clock);
    EXPECT_EQ(mustRead(pmc, Pmc::kSr) & Pmc::kSrMoscs, 0U);
    mustWrite(pmc, Pmc::kCkgrMor, Pmc::kMorMoscen | (0x40U << 8));
    EXPECT_EQ(pmc.write(Pmc::kMckr, Pmc::kCssMain).fault,
              "the main oscillator is selected before MOSCS is set");
    // The start-up time is 0x40 * 8 = 512 slow clock cycles; this stops at 511, where MOSCS must
    // still be clear.
    clock.advance((0x40 * 8 - 1) * VirtualClock::kSlowClockTicks);
    EXPECT_EQ(mustRead(pmc, Pmc::kSr) & Pmc::kSrMoscs, 0U);
    // The event is an absolute time. The oscillator was enabled before the clock had moved, so it
    // equals the start-up time itself.
    ASSERT_EQ(pmc.nextEvent(),
              std::optional<std::uint64_t>(0x40 * 8 * VirtualClock::kSlowClockTicks));
    clock.advance(VirtualClock::kSlowClockTicks);
    EXPECT_NE(mustRead(pmc, Pmc::kSr) & Pmc::kSrMoscs, 0U);

    mustWrite(pmc, Pmc::kMckr, Pmc::kCssMain);
    // The new rate holds from the write on, although MCKRDY is still clear.
    EXPECT_EQ(clock.mckHz(), 18'432'000U);
    EXPECT_EQ(mustRead(pmc, Pmc::kSr) & Pmc::kSrMckrdy, 0U)
        << "MCKRDY drops while the clock switches";
    clock.advance(Pmc::kMckSwitchSlowCycles * VirtualClock::kSlowClockTicks);
    EXPECT_NE(mustRead(pmc, Pmc::kSr) & Pmc::kSrMckrdy, 0U);
    // Writing 0 clears MOSCEN, which is refused while the master clock runs from the oscillator.
    EXPECT_EQ(pmc.write(Pmc::kCkgrMor, 0).fault,
              "the main oscillator is stopped while it drives the master clock");
}

TEST(PmcTest, RefusesWhatItDoesNotModel) {
    VirtualClock clock;
    Pmc pmc(clock);
    EXPECT_EQ(pmc.read(Pmc::kPcer).fault, "the register is write-only");
    EXPECT_EQ(pmc.write(Pmc::kSr, 0).fault, "the register is read-only");
    EXPECT_EQ(pmc.write(Pmc::kMckr, Pmc::kCssPlla).fault,
              "PLLA as the master clock source is not modelled");
    EXPECT_EQ(pmc.read(0x18).fault, "no register modelled at this offset");
    mustWrite(pmc, Pmc::kPcer, bit(11));
    EXPECT_TRUE(pmc.peripheralClockEnabled(11));
    EXPECT_FALSE(pmc.peripheralClockEnabled(2));
}

}  // namespace
