// What each model announces to the board's wiring: only a write the model takes raises its
// signal, and a reset raises none.
#include <cstdint>

#include <gtest/gtest.h>

#include "emulator/peripherals/eefc.h"
#include "emulator/peripherals/flash_store.h"
#include "emulator/peripherals/pit.h"
#include "emulator/peripherals/pmc.h"
#include "emulator/peripherals/rstc.h"
#include "model_test_support.h"

namespace {

using namespace sim::emu;
using namespace model_test;

// Counts the raises of a signal.
struct Heard {
    // The connected callback keeps the address of this object, so a Heard has to stay where it was
    // built for as long as the signal can be raised.
    explicit Heard(Signal<>& signal) {
        signal.connect([this] { ++times; });
    }
    unsigned times = 0;
};

TEST(ModelSignalsTest, PmcAnnouncesEachMasterClockSetting) {
    VirtualClock clock;
    Pmc pmc(clock);
    Heard clockChanged(pmc.clockChanged);
    // This write and the next are both taken, but neither goes to PMC_MCKR, so the count is still
    // 0 below.
    mustWrite(pmc, Pmc::kPcer, bit(11));
    mustWrite(pmc, Pmc::kCkgrMor, Pmc::kMorMoscen | (0x40U << 8));
    EXPECT_NE(pmc.write(Pmc::kMckr, Pmc::kCssMain).fault, "") << "MOSCS not yet set";
    EXPECT_EQ(clockChanged.times, 0U) << "only PMC_MCKR, and only when taken";
    // The start-up field of 0x40 counts in units of 8 slow clock cycles, so MOSCS comes after 512
    // of them and the write refused above is now taken.
    clock.advance(0x40 * 8 * VirtualClock::kSlowClockTicks);
    mustWrite(pmc, Pmc::kMckr, Pmc::kCssMain);
    mustWrite(pmc, Pmc::kMckr, Pmc::kCssMain);
    EXPECT_EQ(clockChanged.times, 2U) << "each setting, even of the same value";
    pmc.reset();
    EXPECT_EQ(clockChanged.times, 2U) << "a reset is the whole chip's: nobody is told";
}

TEST(ModelSignalsTest, PitAnnouncesEachModeWrite) {
    VirtualClock clock;
    Pit pit(clock);
    Heard modeChanged(pit.modeChanged);
    // Bit 26 is not modelled in PIT_MR and PIT_PIVR is read-only: both writes are refused and
    // neither may raise the signal.
    EXPECT_NE(pit.write(Pit::kMr, bit(26)).fault, "");
    EXPECT_NE(pit.write(Pit::kPivr, 0).fault, "");
    EXPECT_EQ(modeChanged.times, 0U);
    mustWrite(pit, Pit::kMr, 1151 | Pit::kMrPiten);
    // The same PIV without PITEN: switching the counter off is a mode write like the one that
    // switched it on.
    mustWrite(pit, Pit::kMr, 1151);
    EXPECT_EQ(modeChanged.times, 2U);
}

TEST(ModelSignalsTest, EefcAnnouncesWaitStatesAndEveryCommandItTakes) {
    VirtualClock clock;
    FlashStore store;
    Eefc eefc(clock, store);
    Heard waitStates(eefc.waitStatesChanged);
    Heard commands(eefc.commandWritten);
    mustWrite(eefc, Eefc::kFmr, 6U << Eefc::kFmrFwsLow);
    EXPECT_EQ(waitStates.times, 1U);
    mustWrite(eefc, Eefc::kFcr, Eefc::kGetDescriptor);  // no key: ignored, FCMDE
    EXPECT_EQ(commands.times, 1U) << "an ignored command is taken too";
    // A command with its key, for page 3. No time passes after it, so the controller is still busy
    // when the next command arrives.
    mustWrite(eefc, Eefc::kFcr,
              (Eefc::kFcrKey << Eefc::kFcrKeyLow) | (3U << Eefc::kFcrFargLow) |
                  Eefc::kEraseWritePage);
    EXPECT_EQ(commands.times, 2U);
    EXPECT_TRUE(eefc.busy());
    EXPECT_NE(eefc.write(Eefc::kFcr, Eefc::kFcrKey << Eefc::kFcrKeyLow).fault, "")
        << "refused while busy";
    EXPECT_EQ(commands.times, 2U);
    EXPECT_EQ(waitStates.times, 1U);
}

TEST(ModelSignalsTest, RstcAsksForOneResetPerWriteAndTheProcessorsFirst) {
    struct Case {
        std::uint32_t commands;
        unsigned processor;
        unsigned peripherals;
    };
    // With both commands in one write only the processor's request is raised. A keyed write with
    // neither command is taken and raises nothing.
    const Case cases[] = {
        {Rstc::kCrProcrst, 1, 0},
        {Rstc::kCrPerrst, 0, 1},
        {Rstc::kCrProcrst | Rstc::kCrPerrst, 1, 0},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        // A new model for each case, so that the counts start from 0.
        Rstc rstc;
        Heard processor(rstc.processorResetRequested);
        Heard peripherals(rstc.peripheralResetRequested);
        mustWrite(rstc, Rstc::kCr, (Rstc::kKey << Rstc::kCrKeyLow) | c.commands);
        // This refused write comes before the counts are read, so a signal raised by it would show
        // up as one too many.
        EXPECT_NE(rstc.write(Rstc::kCr, c.commands).fault, "") << "no key";
        EXPECT_EQ(processor.times, c.processor) << c.commands;
        EXPECT_EQ(peripherals.times, c.peripherals) << c.commands;
    }
}

}  // namespace
