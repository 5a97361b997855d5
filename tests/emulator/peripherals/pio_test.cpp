// The PIO's peripheral selection.

#include <cstdint>

#include <gtest/gtest.h>

#include "emulator/peripherals/pio.h"
#include "model_test_support.h"

namespace {

using namespace sim::emu;
using namespace model_test;

// Drives a Pio through its registers and checks which peripheral a pin is handed to and which way
// the registers may be accessed. Pins are changed by writing masks to command registers and seen
// through separate status registers. The answer of checkPin depends on the writes made before it:
// it is empty when the pin fits and otherwise gives the reason as text.
TEST(PioTest, PinsSelectPeripheralAFromResetAndBOnlyWhenAsked) {
    Pio pio('B', Pio::kBaseB);
    mustWrite(pio, Pio::kPdr, bit(15));
    EXPECT_EQ(mustRead(pio, Pio::kAbsr), 0U);
    EXPECT_EQ(pio.checkPin(15, false), "");
    mustWrite(pio, Pio::kBsr, bit(15));
    EXPECT_EQ(mustRead(pio, Pio::kAbsr), bit(15));
    EXPECT_EQ(pio.checkPin(15, false), "PB15 selects peripheral B (PIOB_BSR), not A");
    // PIO_ASR undoes the selection of B without touching the hand-over made by PIO_PDR, so the pin
    // fits again.
    mustWrite(pio, Pio::kAsr, bit(15));
    EXPECT_EQ(pio.checkPin(15, false), "");
    // Selecting A is not enough: once PIO_PER takes the pin back, the check fails for want of
    // PIO_PDR.
    mustWrite(pio, Pio::kPer, bit(15));
    EXPECT_EQ(pio.checkPin(15, false), "PB15 is not handed to its peripheral (PIOB_PDR)");
    EXPECT_EQ(mustRead(pio, Pio::kPsr) & bit(15), bit(15));
    EXPECT_NE(pio.write(Pio::kOer, bit(15)).fault, "") << "no wires modelled on PIOB";
    EXPECT_NE(pio.read(Pio::kPdsr).fault, "");
}

// The status registers are the datasheet's read-only ones, the set and clear ones write-only;
// neither is taken for a gap in the map.
TEST(PioTest, StatusRegistersAreReadOnlyAndCommandsWriteOnly) {
    Pio pio('A', Pio::kBaseA);
    for (std::uint32_t offset : {Pio::kPsr, Pio::kPdsr, Pio::kAbsr}) {
        EXPECT_EQ(pio.write(offset, 0).fault, "the register is read-only") << offset;
    }
    for (std::uint32_t offset : {Pio::kPer, Pio::kPdr, Pio::kOer, Pio::kOdr, Pio::kSodr, Pio::kCodr,
                                 Pio::kMder, Pio::kPudr, Pio::kAsr, Pio::kBsr}) {
        EXPECT_EQ(pio.read(offset).fault, "the register is write-only") << offset;
    }
    // An offset with no register gets its own fault in both directions, distinct from the two
    // access faults above.
    EXPECT_EQ(pio.read(0x0C).fault, "no register modelled at this offset");
    EXPECT_EQ(pio.write(0x0C, 0).fault, "no register modelled at this offset");
    EXPECT_EQ(mustRead(pio, Pio::kPsr), ~std::uint32_t{0})
        << "the PIO drives every pin after reset";
}

}  // namespace
