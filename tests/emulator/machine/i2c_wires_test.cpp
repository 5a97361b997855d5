// The bus wires of PIOA: a stuck slave freed by clocks, the fast-mode times, taking the pins.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/i2c/faulty_bus.h"
#include "emulator/machine/i2c_wires.h"
#include "emulator/peripherals/pio.h"
#include "emulator/peripherals/pmc.h"
#include "emulator/peripherals/twi.h"
#include "model_test_support.h"

namespace {

using namespace sim::emu;
using namespace model_test;

// The bus wires of PIOA with a slave that holds SDA low from power-on.
class I2cWiresTest : public ::testing::Test {
protected:
    I2cWiresTest() {
        runMainClock(clock);
        pioA.attach(&wires);
        wires.reset();
        mustWrite(pmc, Pmc::kPcer, bit(11));
        mustWrite(pioA, Pio::kMder, kPins);
        mustWrite(pioA, Pio::kPdr, kPins);
        mustWrite(twi, Twi::kCr, Twi::kCrMsen | Twi::kCrSvdis);
        mustWrite(twi, Twi::kCwgr, 89 | (89 << 8));
    }
    void wait(std::uint64_t ns) {
        clock.advance((ns * VirtualClock::kTicksPerSecond + 999'999'999) / 1'000'000'000);
    }
    // Drives a pin through the PIO and waits half a 100 kHz clock.
    void drive(std::uint32_t offset, std::uint32_t pin) {
        mustWrite(pioA, offset, pin);
        wait(5000);
    }
    bool sdaHigh() { return (mustRead(pioA, Pio::kPdsr) & bit(Twi::kPinTwd)) != 0; }

    static constexpr std::uint32_t kPins = bit(Twi::kPinTwd) | bit(Twi::kPinTwck);
    static constexpr std::uint32_t kScl = bit(Twi::kPinTwck);
    static constexpr std::uint32_t kSda = bit(Twi::kPinTwd);

    VirtualClock clock;
    Pmc pmc{clock};
    Pio pioA{'A', Pio::kBaseA};
    RecordingBus chip;
    FaultyBus bus{chip, {I2cFault{I2cFault::Kind::SdaLow, 0, 0}}};  // from power-on
    Twi twi{clock, pmc, pioA, bus, true};
    I2cWires wires{clock, twi, bus};
};

TEST_F(I2cWiresTest, StuckSlaveStallsTheStartUntilNineClocksAndAStopFreeTheBus) {
    mustWrite(twi, Twi::kMmr, 0x51U << 16);
    mustWrite(twi, Twi::kThr, 0x02);
    EXPECT_TRUE(twi.stalledByBus());
    EXPECT_EQ(twi.nextEvent(), std::nullopt);
    EXPECT_EQ(twi.write(Twi::kCr, Twi::kCrSwrst).fault.substr(0, 40),
              "SWRST while a TWI transfer is under way ");

    mustWrite(pioA, Pio::kSodr, kPins);
    mustWrite(pioA, Pio::kOer, kPins);
    drive(Pio::kPer, kPins);
    EXPECT_FALSE(sdaHigh());
    for (unsigned i = 0; i < FaultyBus::kStuckClocks; ++i) {
        EXPECT_FALSE(sdaHigh()) << "clock " << i;
        drive(Pio::kCodr, kScl);
        drive(Pio::kSodr, kScl);
    }
    EXPECT_TRUE(sdaHigh()) << "the slave has clocked out its byte";
    EXPECT_EQ(wires.clocks(), FaultyBus::kStuckClocks);
    drive(Pio::kCodr, kScl);
    drive(Pio::kCodr, kSda);
    drive(Pio::kSodr, kScl);
    drive(Pio::kSodr, kSda);
    EXPECT_EQ(wires.stops(), 1U);
    EXPECT_FALSE(twi.transferUnderWay()) << "the frame ended on the bus";
    mustWrite(pioA, Pio::kPdr, kPins);
    mustWrite(twi, Twi::kCr, Twi::kCrSwrst);
    ASSERT_EQ(twi.transfers().size(), 1U);
    EXPECT_TRUE(twi.transfers()[0].cut);
    EXPECT_EQ(chip.log, (std::vector<std::string>{"P"})) << "the chip saw only the STOP";
}

TEST_F(I2cWiresTest, ClocksWithSdaHeldByTheMasterAcknowledgeAndFreeNothing) {
    mustWrite(pioA, Pio::kSodr, kScl);
    mustWrite(pioA, Pio::kOer, kPins);
    drive(Pio::kPer, kPins);  // SDA driven low by the master too
    for (unsigned i = 0; i < 2 * FaultyBus::kStuckClocks; ++i) {
        drive(Pio::kCodr, kScl);
        drive(Pio::kSodr, kScl);
    }
    mustWrite(pioA, Pio::kSodr, kSda);
    EXPECT_FALSE(sdaHigh()) << "each ninth clock was an acknowledge";
    for (unsigned i = 0; i < FaultyBus::kStuckClocks; ++i) {
        drive(Pio::kCodr, kScl);
        drive(Pio::kSodr, kScl);
    }
    EXPECT_TRUE(sdaHigh());
}

TEST_F(I2cWiresTest, ClockThroughThePioKeepsTheFastModeTimesAndOpenDrain) {
    mustWrite(pioA, Pio::kSodr, kPins);
    mustWrite(pioA, Pio::kOer, kPins);
    drive(Pio::kPer, kPins);
    mustWrite(pioA, Pio::kCodr, kScl);
    wait(1200);
    EXPECT_EQ(pioA.write(Pio::kSodr, kScl).fault,
              "SCL (PA24) driven through the PIO was low for 1220 ns, below the fast-mode "
              "minimum of 1300 ns");
    wait(100);
    mustWrite(pioA, Pio::kSodr, kScl);
    wait(500);
    EXPECT_EQ(pioA.write(Pio::kCodr, kScl).fault,
              "SCL (PA24) driven through the PIO was high for 515 ns, below the fast-mode "
              "minimum of 600 ns");

    Pio pushPull('A', Pio::kBaseA);
    pushPull.attach(&wires);
    // After reset the PIO has the pin: enabling its output drives the bus at once.
    EXPECT_EQ(pushPull.write(Pio::kOer, kScl).fault,
              "PA24 is driven by the PIO but is not open drain (PIOA_MDER): it would fight the "
              "bus");
}

TEST_F(I2cWiresTest, TheShortestPhasesOfAClockThroughThePioAreKept) {
    mustWrite(pioA, Pio::kSodr, kPins);
    mustWrite(pioA, Pio::kOer, kPins);
    drive(Pio::kPer, kPins);
    EXPECT_EQ(wires.shortestLowNs(), 0U) << "no phase has ended";
    // Low 5 us, high 4 us, low 3 us, high 6 us, low: each ends at the next edge.
    for (const std::uint64_t ns : {5000, 4000, 3000, 6000}) {
        mustWrite(pioA, (mustRead(pioA, Pio::kPdsr) & kScl) != 0 ? Pio::kCodr : Pio::kSodr, kScl);
        wait(ns);
    }
    mustWrite(pioA, Pio::kCodr, kScl);
    // Within the tick of 27 ns that each wait is rounded up to.
    EXPECT_NEAR(static_cast<double>(wires.shortestLowNs()), 3000, 28);
    EXPECT_NEAR(static_cast<double>(wires.shortestHighNs()), 4000, 28);
}

TEST_F(I2cWiresTest, PinsCannotBeTakenFromATransferThatTheBusDoesNotHold) {
    FaultyBus healthy{chip, {}};
    Twi free{clock, pmc, pioA, healthy, false};
    I2cWires freeWires{clock, free, healthy};
    Pio pins('A', Pio::kBaseA);
    pins.attach(&freeWires);
    mustWrite(pins, Pio::kMder, kPins);
    mustWrite(pins, Pio::kPdr, kPins);
    mustWrite(free, Twi::kCr, Twi::kCrMsen);
    mustWrite(free, Twi::kCwgr, 89 | (89 << 8));
    mustWrite(free, Twi::kMmr, 0x51U << 16);
    mustWrite(free, Twi::kThr, 0x02);
    EXPECT_EQ(pins.write(Pio::kPer, kPins).fault,
              "PIO_PER takes PA24 from the TWI during a transfer that the bus does not hold up "
              "(TXCOMP clear): the transfer is given up without STOP");
}

TEST_F(I2cWiresTest, PinsMayBeTakenWhileASlaveStretchesAndTheNextStartWaitsForSclToRise) {
    // The slave holds SCL low for 250 ms in the first byte.
    FaultyBus stretching{chip, {I2cFault{I2cFault::Kind::Stretch, 1, 250'000}}};
    Twi held{clock, pmc, pioA, stretching, false};
    I2cWires heldWires{clock, held, stretching};
    Pio pins('A', Pio::kBaseA);
    pins.attach(&heldWires);
    mustWrite(pins, Pio::kMder, kPins);
    mustWrite(pins, Pio::kPdr, kPins);
    mustWrite(held, Twi::kCr, Twi::kCrMsen);
    mustWrite(held, Twi::kCwgr, 89 | (89 << 8));
    mustWrite(held, Twi::kMmr, 0x51U << 16);
    mustWrite(held, Twi::kThr, 0x02);
    wait(200'000'000);
    EXPECT_TRUE(held.stalledByBus()) << "SCL is still held";
    mustWrite(pins, Pio::kSodr, kPins);
    mustWrite(pins, Pio::kOer, kPins);
    mustWrite(pins, Pio::kPer, kPins);
    wait(5000);
    mustWrite(pins, Pio::kCodr, kSda);
    wait(5000);
    mustWrite(pins, Pio::kSodr, kSda);  // a STOP ends the frame for the bus
    mustWrite(pins, Pio::kPdr, kPins);
    mustWrite(held, Twi::kCr, Twi::kCrSwrst);
    mustWrite(held, Twi::kCr, Twi::kCrMsen);
    mustWrite(held, Twi::kCwgr, 89 | (89 << 8));
    mustWrite(held, Twi::kMmr, 0x51U << 16);
    mustWrite(held, Twi::kThr, 0x02);
    const std::optional<std::uint64_t> done = held.nextEvent();
    ASSERT_TRUE(done);
    // The START waits for the stretch's end, 250 ms and a low phase after the first byte began.
    EXPECT_GT(*done, VirtualClock::fromMilliseconds(250));
    EXPECT_LT(*done, VirtualClock::fromMilliseconds(251));
    clock.jumpTo(VirtualClock::fromMilliseconds(251));
    EXPECT_FALSE(held.stalledByBus()) << "SCL has risen";
}

}  // namespace

// The wires as a wired AND while a slave stretches the clock of a read's first data byte for
// 250 ms: the PIO takes the pins 200 ms into it, both released, and drives a script of edges
// (c/C: SCL low/released, d/D: SDA low/released, each for a 5 us half clock; w: 60 ms, past
// the slave's release). Only what reaches the wires counts: SCL reads low while the slave holds
// it, a clock is SCL rising on the wire, a STOP is SDA rising while SCL is high.
struct HeldSclCase {
    const char* name;
    const char* script;
    unsigned clocks;
    unsigned stops;
    bool sclHigh;   // PIO_PDSR at the end
    bool underWay;  // the frame is still open for the controller
};

class HeldSclTest : public ::testing::TestWithParam<HeldSclCase> {
protected:
    HeldSclTest() {
        runMainClock(clock);
        pioA.attach(&wires);
        wires.reset();
        mustWrite(pmc, Pmc::kPcer, bit(11));
        mustWrite(pioA, Pio::kMder, kPins);
        mustWrite(pioA, Pio::kPdr, kPins);
        mustWrite(twi, Twi::kCr, Twi::kCrMsen | Twi::kCrSvdis);
        mustWrite(twi, Twi::kCwgr, 89 | (89 << 8));
        // Address, register 02h, address read, then the stretched byte.
        mustWrite(twi, Twi::kMmr, (0x51U << 16) | Twi::kMmrMread | (1U << Twi::kMmrIadrszLow));
        mustWrite(twi, Twi::kIadr, 0x02);
        mustWrite(twi, Twi::kCr, Twi::kCrStart);
        wait(200'000'000);
        mustWrite(pioA, Pio::kSodr, kPins);
        mustWrite(pioA, Pio::kOer, kPins);
        mustWrite(pioA, Pio::kPer, kPins);
        wait(5000);
    }
    // As the board does, the controller is brought up to the present after time moves.
    void wait(std::uint64_t ns) {
        clock.advance((ns * VirtualClock::kTicksPerSecond + 999'999'999) / 1'000'000'000);
        twi.nextEvent();
    }
    void play(const std::string& script) {
        for (const char step : script) {
            if (step == 'w') {
                wait(60'000'000);
                continue;
            }
            const bool scl = step == 'c' || step == 'C';
            const bool low = step == 'c' || step == 'd';
            mustWrite(pioA, low ? Pio::kCodr : Pio::kSodr, scl ? kScl : kSda);
            wait(5000);
        }
    }

    static constexpr std::uint32_t kPins = bit(Twi::kPinTwd) | bit(Twi::kPinTwck);
    static constexpr std::uint32_t kScl = bit(Twi::kPinTwck);
    static constexpr std::uint32_t kSda = bit(Twi::kPinTwd);

    VirtualClock clock;
    Pmc pmc{clock};
    Pio pioA{'A', Pio::kBaseA};
    RecordingBus chip;
    FaultyBus bus{chip, {I2cFault{I2cFault::Kind::Stretch, 4, 250'000}}};
    Twi twi{clock, pmc, pioA, bus, true};
    I2cWires wires{clock, twi, bus};
};

TEST_P(HeldSclTest, OnlyWhatReachesTheWiresCounts) {
    const HeldSclCase& c = GetParam();
    ASSERT_TRUE(twi.sclHeldBySlave());
    play(c.script);
    EXPECT_EQ((mustRead(pioA, Pio::kPdsr) & kScl) != 0, c.sclHigh);
    EXPECT_EQ(wires.clocks(), c.clocks);
    EXPECT_EQ(wires.stops(), c.stops);
    EXPECT_EQ(twi.transferUnderWay(), c.underWay);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, HeldSclTest,
    ::testing::Values(
        HeldSclCase{"ReleasedSclReadsLowWhileHeld", "", 0, 0, false, true},
        HeldSclCase{"NineClocksAndAStopUnderTheHold", "cCcCcCcCcCcCcCcCcCcdCD", 0, 0, false, true},
        HeldSclCase{"ARiseHeldBackIsAClockWhenTheSlaveLetsGo", "cCw", 1, 0, true, true},
        HeldSclCase{"SclHeldByThePioAtTheReleaseRisesWithThePio", "cwC", 1, 0, true, true},
        HeldSclCase{"AStopAfterTheReleaseEndsTheFrame", "wcdCD", 2, 1, true, false},
        HeldSclCase{"SdaRisingWhileSclIsHeldIsNoStop", "dDw", 1, 0, true, true}),
    [](const ::testing::TestParamInfo<HeldSclCase>& info) { return info.param.name; });

TEST_F(HeldSclTest, AResetAfterAStopHeldBackLeavesTheSlaveInItsByteHoldingSda) {
    play("cdCD");
    EXPECT_FALSE(wires.level(Twi::kPinTwck)) << "nothing reached the wires";
    mustWrite(pioA, Pio::kPdr, kPins);
    // The driver let the bus go as far as the wires allow: the chip resets the controller.
    mustWrite(twi, Twi::kCr, Twi::kCrSwrst);
    ASSERT_EQ(twi.transfers().size(), 1U);
    EXPECT_TRUE(twi.transfers()[0].cut);
    EXPECT_TRUE(bus.sdaHeldLow()) << "left in the byte it sends";
    // After the stretch, nine clocks through the PIO free SDA and a STOP ends it.
    wait(60'000'000);
    mustWrite(pioA, Pio::kPer, kPins);
    wait(5000);
    play("cCcCcCcCcCcCcCcCcC");
    EXPECT_FALSE(bus.sdaHeldLow());
    play("cdCD");
    EXPECT_EQ(wires.stops(), 1U);
}

TEST_F(HeldSclTest, AResetUnderTheHoldWithoutTheStopIsRefused) {
    play("cCcC");
    mustWrite(pioA, Pio::kPdr, kPins);
    EXPECT_EQ(twi.write(Twi::kCr, Twi::kCrSwrst).fault.substr(0, 40),
              "SWRST while a TWI transfer is under way ");
}
