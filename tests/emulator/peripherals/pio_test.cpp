// The PIO's peripheral selection.

#include <gtest/gtest.h>

#include "emulator/peripherals/pio.h"
#include "model_test_support.h"

namespace {

using namespace sim::emu;
using namespace model_test;

TEST(PioTest, PinsSelectPeripheralAFromResetAndBOnlyWhenAsked) {
    Pio pio('B', Pio::kBaseB);
    mustWrite(pio, Pio::kPdr, bit(15));
    EXPECT_EQ(mustRead(pio, Pio::kAbsr), 0U);
    EXPECT_EQ(pio.checkPin(15, false), "");
    mustWrite(pio, Pio::kBsr, bit(15));
    EXPECT_EQ(mustRead(pio, Pio::kAbsr), bit(15));
    EXPECT_EQ(pio.checkPin(15, false), "PB15 selects peripheral B (PIOB_BSR), not A");
    mustWrite(pio, Pio::kAsr, bit(15));
    EXPECT_EQ(pio.checkPin(15, false), "");
    mustWrite(pio, Pio::kPer, bit(15));
    EXPECT_EQ(pio.checkPin(15, false), "PB15 is not handed to its peripheral (PIOB_PDR)");
    EXPECT_EQ(mustRead(pio, Pio::kPsr) & bit(15), bit(15));
    EXPECT_NE(pio.write(Pio::kOer, bit(15)).fault, "") << "no wires modelled on PIOB";
    EXPECT_NE(pio.read(Pio::kPdsr).fault, "");
}

}  // namespace
