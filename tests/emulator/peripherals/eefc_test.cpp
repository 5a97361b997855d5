// The flash controller's commands, lock bits, GPNVM bits and wait states.
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/text.h"
#include "emulator/peripherals/eefc.h"
#include "emulator/peripherals/flash_store.h"
#include "model_test_support.h"

namespace {

using namespace sim::emu;
using namespace model_test;

// Runs flash commands against a stored flash image on a virtual clock, and checks the bytes, lock
// bits and GPNVM bits they change and the time they take. The usual path is to fill the latch word
// by word, write the keyed command to FCR, move the clock to the controller's next event and read
// FSR. One helper does the last three steps together, while tests of the busy time write FCR
// themselves and step the clock by hand. Results are read both from the store and through the
// controller. Reading FSR clears the command error, so each status counts only once.
class EefcTest : public ::testing::Test {
protected:
    // Packs key, argument and command into one FCR word. Nothing is masked, so a page or bit
    // number out of range reaches the controller as given, which the refusal test needs.
    static std::uint32_t fcr(std::uint32_t command, std::uint32_t argument) {
        return (Eefc::kFcrKey << Eefc::kFcrKeyLow) | (argument << Eefc::kFcrFargLow) | command;
    }
    // A command with the key; answers EEFC_FSR once the controller is ready again.
    std::uint32_t command(std::uint32_t command, std::uint32_t argument) {
        mustWrite(eefc, Eefc::kFcr, fcr(command, argument));
        // With no end pending there is nothing to wait for, so the clock stays where it is and FSR
        // is read at once.
        if (const std::optional<std::uint64_t> ready = eefc.nextEvent()) {
            clock.jumpTo(*ready);
        }
        return mustRead(eefc, Eefc::kFsr);
    }
    // Fills a whole page of the latch with a pattern that steps by one per word: with first 0x10,
    // offset 0 holds 0x10, offset 4 holds 0x11 and offset 511 holds 0x8F. The step wraps at 8
    // bits.
    void fillLatch(std::uint32_t flashAddressOffset, std::uint8_t first) {
        for (std::uint32_t i = 0; i < FlashStore::kPageBytes; i += 4) {
            const auto byte = static_cast<std::uint8_t>(first + i / 4);
            // Repeats the byte four times, 0x10 becoming 0x10101010, so the pattern does not
            // depend on the byte order within the word.
            const std::uint32_t word = byte * 0x0101'0101U;
            EXPECT_EQ(eefc.latchWrite(flashAddressOffset + i, 4, word).fault, "");
        }
    }
    // Looks past the controller at the stored bytes; hostRead is the view that still shows the old
    // contents while a command runs.
    std::uint8_t flashByte(std::uint32_t page, std::uint32_t at) const {
        return store.bytes[page * FlashStore::kPageBytes + at];
    }

    VirtualClock clock;
    FlashStore store;
    // Declared after the clock and the store because it is built from both.
    Eefc eefc{clock, store};
};

TEST_F(EefcTest, PageCommandProgramsTheNamedPageFromTheLatchAndStaysBusyMeanwhile) {
    // The latch is filled through the addresses of some other page: FARG decides.
    fillLatch(7 * FlashStore::kPageBytes, 0x10);
    // Filling the latch alone changes nothing in the flash, not even in the page whose addresses
    // were used.
    EXPECT_EQ(store.bytes[7 * FlashStore::kPageBytes], FlashStore::kErased);
    mustWrite(eefc, Eefc::kFcr, fcr(Eefc::kEraseWritePage, 3));
    EXPECT_TRUE(eefc.busy());
    EXPECT_EQ(mustRead(eefc, Eefc::kFsr) & Eefc::kFsrFrdy, 0U);
    EXPECT_NE(eefc.write(Eefc::kFcr, fcr(Eefc::kGetGpnvmBits, 0)).fault, "")
        << "a command while the last one runs";
    // While it programs, a host reading the page sees it as it was.
    EXPECT_EQ(eefc.hostRead(3 * FlashStore::kPageBytes), FlashStore::kErased);
    // The clock has not moved yet, so the time of the event equals the length of the command.
    ASSERT_EQ(eefc.nextEvent(), std::optional<std::uint64_t>(Eefc::kEraseWritePageTicks));
    clock.jumpTo(Eefc::kEraseWritePageTicks);
    EXPECT_EQ(eefc.hostRead(3 * FlashStore::kPageBytes), 0x10);
    EXPECT_EQ(mustRead(eefc, Eefc::kFsr), Eefc::kFsrFrdy);
    EXPECT_EQ(flashByte(3, 0), 0x10);
    EXPECT_EQ(flashByte(3, 511), 0x10 + 127);
    EXPECT_EQ(flashByte(7, 0), FlashStore::kErased);
    // The range is half open and covers the programmed page alone: bytes 1536 up to but not
    // including 2048.
    const std::optional<Eefc::Range> changed = eefc.takeChanged();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->first, 3 * FlashStore::kPageBytes);
    EXPECT_EQ(changed->end, 4 * FlashStore::kPageBytes);

    // Write page without erase only clears bits; the latch was erased by the last command.
    EXPECT_EQ(eefc.latchWrite(3 * FlashStore::kPageBytes, 4, 0xFFFF'FF0F).fault, "");
    EXPECT_EQ(command(Eefc::kWritePage, 3), Eefc::kFsrFrdy);
    // Programming without an erase is an AND of old and new: 0x10 & 0x0F is 0.
    EXPECT_EQ(flashByte(3, 0), 0x10 & 0x0F);
    EXPECT_EQ(flashByte(3, 4), 0x11) << "erased latch bytes leave the page as it was";
    // Each of the two refused writes breaks one half of the rule: this one has the right size at
    // address 2, the next a good address with only 2 bytes.
    EXPECT_EQ(eefc.latchWrite(2, 4, 0).fault,
              "the flash's latch buffer takes aligned 32-bit words only");
    EXPECT_EQ(eefc.latchWrite(0, 2, 0).fault,
              "the flash's latch buffer takes aligned 32-bit words only");
}

TEST_F(EefcTest, CommandWithoutTheKeyOrUnknownIsIgnoredWithFcmde) {
    // The latch holds data, so a command accepted by mistake would leave a trace in the flash.
    fillLatch(0, 0x20);
    const std::uint32_t refused[] = {
        (0xA5U << Eefc::kFcrKeyLow) | (5U << Eefc::kFcrFargLow) | Eefc::kEraseWritePage,
        fcr(Eefc::kEraseWritePage, FlashStore::kPages),  // no such page
        fcr(0x06, 0),                                    // no such command
        fcr(Eefc::kSetGpnvmBit, FlashStore::kGpnvmBits),
    };
    for (std::uint32_t value : refused) {
        // The write itself succeeds even for a bad command; the controller reports the error in
        // FSR and not as a refused access.
        mustWrite(eefc, Eefc::kFcr, value);
        EXPECT_FALSE(eefc.busy()) << hex32(value);
        EXPECT_EQ(mustRead(eefc, Eefc::kFsr), Eefc::kFsrFrdy | Eefc::kFsrFcmde) << hex32(value);
        EXPECT_EQ(mustRead(eefc, Eefc::kFsr), Eefc::kFsrFrdy) << "reading FSR clears FCMDE";
    }
    // Page 5 is the one named by the command with the wrong key.
    EXPECT_EQ(flashByte(5, 0), FlashStore::kErased);
    EXPECT_FALSE(eefc.takeChanged());
}

TEST_F(EefcTest, LockBitOfARegionRefusesWritesToItsThirtyTwoPages) {
    EXPECT_EQ(command(Eefc::kSetLockBit, 40), Eefc::kFsrFrdy);  // region 1: pages 32 to 63
    EXPECT_EQ(command(Eefc::kGetLockBits, 0), Eefc::kFsrFrdy);
    EXPECT_EQ(mustRead(eefc, Eefc::kFrr), bit(1));
    // The first and the last page of region 1, to pin down both of its ends.
    for (std::uint32_t page : {32U, 63U}) {
        fillLatch(0, 0x30);
        EXPECT_EQ(command(Eefc::kEraseWritePage, page), Eefc::kFsrFrdy | Eefc::kFsrFlocke) << page;
        EXPECT_EQ(flashByte(page, 0), FlashStore::kErased) << page;
    }
    // A single locked region is enough to refuse the erase of the whole flash.
    EXPECT_EQ(command(Eefc::kEraseAll, 0), Eefc::kFsrFrdy | Eefc::kFsrFlocke);
    fillLatch(0, 0x30);
    // Page 64 is the first of region 2, as 64 / 32 = 2, so the command programs it and then sets
    // lock bit 2.
    EXPECT_EQ(command(Eefc::kEraseWritePageLock, 64), Eefc::kFsrFrdy);
    EXPECT_EQ(flashByte(64, 0), 0x30);
    EXPECT_EQ(store.lockBits, bit(1) | bit(2)) << "and locked its region";
    // Any page of a region names its lock bit: it was set through page 40 and is cleared through
    // page 33.
    EXPECT_EQ(command(Eefc::kClearLockBit, 33), Eefc::kFsrFrdy);
    EXPECT_EQ(command(Eefc::kClearLockBit, 64), Eefc::kFsrFrdy);
    EXPECT_EQ(store.lockBits, 0U);
    EXPECT_EQ(command(Eefc::kEraseAll, 0), Eefc::kFsrFrdy);
    EXPECT_EQ(flashByte(64, 0), FlashStore::kErased);
}

// Each command keeps the controller busy for its own time, lengthened by the busy factor; a
// host's read of the bytes it changes shows them as they were until it ends.
TEST_F(EefcTest, EachCommandTakesItsTimeAndAHostReadsTheOldBytesMeanwhile) {
    struct Case {
        const char* what;
        std::uint32_t command;
        std::uint32_t argument;
        std::uint64_t ticks;
        std::uint32_t watched;  // a flash offset the command changes, or that it leaves
        std::uint8_t before;
        std::uint8_t after;
    };
    const std::uint32_t page5 = 5 * FlashStore::kPageBytes;
    // The first three rows change the watched byte. The two bit commands leave the page alone, so
    // their rows expect 0xFF both before and after, and only the timing is at stake.
    const Case cases[] = {
        {"write page", Eefc::kWritePage, 5, Eefc::kWritePageTicks, page5, 0x5A, 0x00},
        {"erase and write", Eefc::kEraseWritePage, 5, Eefc::kEraseWritePageTicks, page5, 0xA5,
         0x00},
        {"erase all", Eefc::kEraseAll, 0, Eefc::kEraseAllTicks, page5 + 1, 0x00, 0xFF},
        {"GPNVM bit", Eefc::kSetGpnvmBit, 1, Eefc::kBitProgramTicks, page5, 0xFF, 0xFF},
        {"lock bit", Eefc::kClearLockBit, 0, Eefc::kBitProgramTicks, page5, 0xFF, 0xFF},
    };
    // The second factor shows that the whole time is scaled: every command ends at its start plus
    // 50 times its ticks.
    for (const unsigned factor : {1U, 50U}) {
        eefc.setBusyFactor(factor);
        for (const Case& c : cases) {
            // The page holds zeros but for its first byte; the latch is all zeros.
            std::fill(store.bytes.begin() + page5, store.bytes.begin() + page5 + 512, 0x00);
            store.bytes[page5] = c.before;
            // Filled anew for each case, because a page command erases the latch when it is done.
            for (std::uint32_t i = 0; i < FlashStore::kPageBytes; i += 4) {
                ASSERT_EQ(eefc.latchWrite(page5 + i, 4, 0).fault, "");
            }
            const std::uint64_t start = clock.now();
            mustWrite(eefc, Eefc::kFcr, fcr(c.command, c.argument));
            ASSERT_EQ(eefc.nextEvent(), std::optional<std::uint64_t>(start + c.ticks * factor))
                << c.what << " x" << factor;
            // One tick before the end the controller is still busy and the old byte shows; on the
            // very next tick both change.
            clock.jumpTo(start + c.ticks * factor - 1);
            EXPECT_EQ(mustRead(eefc, Eefc::kFsr) & Eefc::kFsrFrdy, 0U) << c.what;
            EXPECT_EQ(eefc.hostRead(c.watched), c.before) << c.what << " x" << factor;
            clock.jumpTo(start + c.ticks * factor);
            EXPECT_EQ(mustRead(eefc, Eefc::kFsr), Eefc::kFsrFrdy) << c.what;
            EXPECT_EQ(eefc.hostRead(c.watched), c.after) << c.what << " x" << factor;
        }
    }
}

TEST_F(EefcTest, GpnvmBitsAndTheDescriptor) {
    // Only GPNVM 3 selects the boot from flash; the brown-out bits 1 and 2 are kept and read
    // back, and change nothing else.
    struct Case {
        std::uint32_t bit;
        bool boots;
    };
    // Each bit is cleared again before the next is set, so the value read back is that bit alone.
    for (const Case c : {Case{1, false}, Case{2, false}, Case{3, true}}) {
        EXPECT_EQ(command(Eefc::kSetGpnvmBit, c.bit), Eefc::kFsrFrdy) << c.bit;
        EXPECT_EQ(store.bootsFromFlash(), c.boots) << c.bit;
        EXPECT_EQ(command(Eefc::kGetGpnvmBits, 0), Eefc::kFsrFrdy);
        EXPECT_EQ(mustRead(eefc, Eefc::kFrr), bit(c.bit)) << c.bit;
        EXPECT_EQ(command(Eefc::kClearGpnvmBit, c.bit), Eefc::kFsrFrdy) << c.bit;
        EXPECT_EQ(store.gpnvm, 0U) << c.bit;
    }
    // Bits 1 and 3 are now set together, which shows that setting one keeps the other: FRR reads
    // 0x0000000A.
    EXPECT_EQ(command(Eefc::kSetGpnvmBit, FlashStore::kGpnvmBrownOutDetector), Eefc::kFsrFrdy);
    EXPECT_EQ(command(Eefc::kSetGpnvmBit, FlashStore::kGpnvmBootFromFlash), Eefc::kFsrFrdy);
    EXPECT_EQ(command(Eefc::kGetGpnvmBits, 0), Eefc::kFsrFrdy);
    EXPECT_EQ(mustRead(eefc, Eefc::kFrr), bit(1) | bit(3));

    EXPECT_EQ(command(Eefc::kGetDescriptor, 0), Eefc::kFsrFrdy);
    std::vector<std::uint32_t> words;
    // Every read of FRR steps on to the next word of the descriptor, so one read too many or too
    // few would shift all the checks that follow.
    for (int i = 0; i < 6; ++i) words.push_back(mustRead(eefc, Eefc::kFrr));
    // Identifier, size, page size, planes, plane size, lock regions, then each region's size.
    EXPECT_EQ(words, (std::vector<std::uint32_t>{0, 512 * 1024, 512, 1, 512 * 1024, 32}));
    // 32 regions of 16 KiB make up the 512 KiB of the plane, and each region is 32 pages of 512
    // bytes.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(mustRead(eefc, Eefc::kFrr), 16U * 1024) << i;
    EXPECT_EQ(mustRead(eefc, Eefc::kFrr), 0U) << "past the descriptor";
}

TEST_F(EefcTest, WaitStatesAreFieldFwsOfTheModeRegister) {
    EXPECT_EQ(eefc.waitStates(), 0U) << "reset value";
    mustWrite(eefc, Eefc::kFmr, 1U << Eefc::kFmrFwsLow);
    EXPECT_EQ(eefc.waitStates(), 1U);
    EXPECT_EQ(mustRead(eefc, Eefc::kFmr), 1U << Eefc::kFmrFwsLow);
    // Bit 16 is outside what the mode register accepts; just the refusal matters here, not its
    // text.
    EXPECT_NE(eefc.write(Eefc::kFmr, bit(16)).fault, "");
    EXPECT_EQ(eefc.read(Eefc::kFcr).fault, "the register is write-only");
    // The field was 1 before this, so the 0 that follows comes from the reset.
    eefc.reset();
    EXPECT_EQ(eefc.waitStates(), 0U);
}

}  // namespace
