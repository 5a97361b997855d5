// The planted bus faults: when each strikes and how they are written.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/i2c/faulty_bus.h"
#include "model_test_support.h"

namespace {

using namespace sim::emu;
using namespace model_test;

TEST(FaultyBusTest, SlaveGetsStuckAtTheStopAfterItsByte) {
    RecordingBus chip;
    // The 2 is the byte at which the fault strikes, counted from 1 with the address byte included:
    // start sends byte 1 and the write of 0x02 is byte 2.
    FaultyBus bus(chip, {I2cFault{I2cFault::Kind::SdaLow, 2, 0}});
    EXPECT_FALSE(bus.sdaHeldLow());
    bus.start(0x51, false);
    bus.write(0x02);
    EXPECT_FALSE(bus.sdaHeldLow()) << "not before the transfer ends";
    bus.stop();
    EXPECT_TRUE(bus.sdaHeldLow());
}

TEST(FaultyBusTest, CountsBytesOverTheRunAndHitsEachFaultOnce) {
    RecordingBus chip;
    std::string error;
    const std::optional<I2cFault> nack = parseI2cFault("nack-at=3", error);
    // Written as microseconds, then the byte: 150 at byte 2. The bus reports nanoseconds, hence
    // 150'000 below.
    const std::optional<I2cFault> stretch = parseI2cFault("stretch=150@2", error);
    ASSERT_TRUE(nack && stretch) << error;
    FaultyBus bus(chip, {*nack, *stretch});
    EXPECT_EQ(bus.stretchNs(), 0U);
    EXPECT_TRUE(bus.start(0x51, false));  // byte 1
    // The stretch is reported for the byte about to go: after the start has sent byte 1 it shows,
    // and once byte 2 is written it is back to 0.
    EXPECT_EQ(bus.stretchNs(), 150'000U);
    EXPECT_TRUE(bus.write(0x02));  // byte 2
    EXPECT_EQ(bus.stretchNs(), 0U);
    EXPECT_EQ(bus.read(), 0x10);  // byte 3 is sent by the slave: the fault moves on
    EXPECT_FALSE(bus.write(0x03)) << "byte 4, the first acknowledged from byte 3 on";
    EXPECT_TRUE(bus.write(0x04)) << "once only";
    // The address is logged in decimal, 0x51 being 81. There is no "w3", because the bus refused
    // that byte itself.
    EXPECT_EQ(chip.log, (std::vector<std::string>{"W81", "w2", "r", "w4"}))
        << "the refused byte never reached the slave";
    EXPECT_FALSE(bus.sdaHeldLow());
}

TEST(FaultyBusTest, ParsesTheFaultsAndRefusesTheRest) {
    std::string error;
    const std::optional<I2cFault> stuck = parseI2cFault("sda-low", error);
    ASSERT_TRUE(stuck);
    EXPECT_EQ(stuck->kind, I2cFault::Kind::SdaLow);
    const std::optional<I2cFault> stretch = parseI2cFault("stretch=25", error);
    ASSERT_TRUE(stretch);
    // With no @ part the fault strikes at the first byte.
    EXPECT_EQ(stretch->at, 1U);
    EXPECT_EQ(stretch->microseconds, 25U);
    const std::optional<I2cFault> later = parseI2cFault("sda-low@24", error);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->at, 24U);
    // Counts and times start at 1, so a zero is refused just like a missing number, a word in
    // place of a number or an unknown fault.
    for (const char* bad : {"nack-at=0", "nack-at=", "nack-at=x", "stretch=0", "stretch=5@",
                            "stretch=5@0", "sda-high", "sda-low@0", "sda-low@", ""}) {
        EXPECT_FALSE(parseI2cFault(bad, error)) << bad;
        EXPECT_NE(error.find("--i2c-fault takes"), std::string::npos) << bad;
    }
}

}  // namespace
