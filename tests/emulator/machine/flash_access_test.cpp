// The processor's stores into the flash and its fetches from it, beside the flash controller.
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "emulator/core/memory_map.h"
#include "emulator/machine/flash_access.h"
#include "model_test_support.h"

namespace {

using namespace sim::emu;
using namespace model_test;

// Checks how the processor's accesses to the flash are judged against the state of its controller.
// A store goes through flash.store, engineStores then writes the mapped memory as the engine
// would, and undoStores puts the old word back while the latch keeps the new one for a later page
// command. Fetches are checked against the same clock and controller.
class FlashAccessTest : public ::testing::Test {
protected:
    std::uint32_t flashWord(std::uint32_t offset) const {
        std::uint32_t word = 0;
        std::memcpy(&word, store.bytes.data() + offset, sizeof word);
        return word;
    }
    // What the CPU engine does after the store hook: the mapping takes the word.
    void engineStores(std::uint32_t offset, std::uint32_t word) {
        std::memcpy(store.bytes.data() + offset, &word, sizeof word);
    }
    // Key, argument and command code go in together, because this single write starts the command.
    void command(std::uint32_t command, std::uint32_t argument) {
        mustWrite(eefc, Eefc::kFcr,
                  (Eefc::kFcrKey << Eefc::kFcrKeyLow) | (argument << Eefc::kFcrFargLow) | command);
    }

    // Members are constructed in this order: eefc is built from clock and store, and flash from
    // all three, so they must be declared first.
    VirtualClock clock;
    FlashStore store;
    Eefc eefc{clock, store};
    FlashAccess flash{clock, eefc, store};
};

TEST_F(FlashAccessTest, StoreFillsTheLatchAndTheFlashGetsItsOldWordBack) {
    // Byte 8 of page 2, the page that the erase-and-write command below names.
    const std::uint32_t offset = 2 * FlashStore::kPageBytes + 8;
    EXPECT_EQ(flash.store(kBootMirrorBase + offset, 4, 0x1122'3344), "") << "the mirror at 0";
    engineStores(offset, 0x1122'3344);
    ASSERT_TRUE(flash.hasStores());
    flash.undoStores();
    EXPECT_FALSE(flash.hasStores());
    EXPECT_EQ(flashWord(offset), 0xFFFF'FFFFU) << "erased, as before the store";

    command(Eefc::kEraseWritePage, 2);
    EXPECT_EQ(flashWord(offset), 0x1122'3344U) << "the latch kept the word for the page";
    EXPECT_EQ(flashWord(offset - 4), 0xFFFF'FFFFU);
}

TEST_F(FlashAccessTest, RefusedStoreLeavesNothingToUndo) {
    EXPECT_EQ(flash.store(kFlashBase + 2, 2, 0xABCD),
              "the flash's latch buffer takes aligned 32-bit words only");
    EXPECT_FALSE(flash.hasStores());
}

TEST_F(FlashAccessTest, FetchNeedsAnIdleControllerAndEnoughWaitStatesUntilTheNextChange) {
    EXPECT_TRUE(flash.fetchToCheck());
    EXPECT_EQ(flash.checkFetch(kFlashBase), "") << "the slow clock after reset";
    EXPECT_FALSE(flash.fetchToCheck()) << "good until something changes";

    runMainClock(clock);
    // The last answer was good and would stand, so the clock change is announced before the next
    // check.
    flash.recheckFetches();
    EXPECT_EQ(flash.checkFetch(0x0000'0100),
              "instruction fetch from the flash at pc 0x00000100: EEFC_FMR FWS 0: 1 cycle of MCK "
              "18432000 Hz last 54 ns, shorter than the flash's 70 ns access time (set FWS before "
              "MCK is raised)");
    EXPECT_TRUE(flash.fetchToCheck()) << "a refusal is no good answer";
    // One wait state makes the access two cycles, about 108 ns at 18.432 MHz, which covers the 70
    // ns.
    mustWrite(eefc, Eefc::kFmr, 1U << Eefc::kFmrFwsLow);
    EXPECT_EQ(flash.checkFetch(0x0000'0100), "");

    // Time does not advance after this write, so the command is still running at the fetch.
    command(Eefc::kEraseWritePage, 5);
    flash.recheckFetches();
    EXPECT_EQ(flash.checkFetch(kFlashBase + 4),
              "instruction fetch from the flash at pc 0x00200004: the flash controller runs a "
              "command (EEFC_FSR FRDY clear); code must not run from the flash meanwhile");
}

}  // namespace
