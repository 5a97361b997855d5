// The boot program's bus: where each address lands, and what it refuses.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/memory_map.h"
#include "emulator/core/text.h"
#include "emulator/machine/boot_bus.h"
#include "emulator/peripherals/eefc.h"

namespace {

using namespace sim::emu;

// A board that records the register accesses and the refusals passed to it.
class RecordingBoard final : public BoardPort {
public:
    // One refusal stops the board for good, so a test that goes on after a refusal needs a new
    // board.
    bool stopped() const override { return !refusals.empty(); }
    std::uint32_t readPeripheral(std::uint32_t address, unsigned) override {
        accesses.push_back("r " + hex32(address));
        // A fixed value that the memories of these tests do not hold, so a read that returns it
        // must have come through the board.
        return 0x5A;
    }
    void writePeripheral(std::uint32_t address, unsigned, std::uint32_t value) override {
        accesses.push_back("w " + hex32(address) + " " + std::to_string(value));
    }
    // The refused value is left unnamed and out of the text; size, address and reason are what the
    // tests compare.
    void refuse(bool write, unsigned size, std::uint32_t address, std::uint32_t,
                const std::string& why) override {
        refusals.push_back(std::string(write ? "write " : "read ") + std::to_string(size) + " " +
                           hex32(address) + ": " + why);
    }

    std::vector<std::string> accesses;
    std::vector<std::string> refusals;
};

class BootBusTest : public ::testing::Test {
protected:
    // The order of these members matters: they are built from top to bottom, and the bus is handed
    // the ones above it, so it has to stay last.
    RecordingBoard board;
    std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(kSramSize, 0);
    // Filled with 0x11 to differ from erased flash at 0xFF and cleared SRAM at 0, so one byte read
    // at address 0 tells which memory is mapped there.
    std::vector<std::uint8_t> rom = std::vector<std::uint8_t>(kRomSize, 0x11);
    VirtualClock clock;
    FlashStore flash;
    Eefc eefc{clock, flash};
    bool flashAtZero = false;
    BootBus bus{board, sram, rom, flash, eefc, flashAtZero};
};

TEST_F(BootBusTest, MemoriesAndTheMappingAtZero) {
    ASSERT_TRUE(bus.write(kSramBase + 8, 4, 0x1234'5678));
    std::uint32_t value = 0;
    // The word lies in memory as 78 56 34 12 from offset 8. Two bytes from offset 9 are 56 34,
    // which read as 0x3456.
    ASSERT_TRUE(bus.read(kSramBase + 9, 2, value));
    EXPECT_EQ(value, 0x3456U) << "little-endian halfword";
    ASSERT_TRUE(bus.read(0, 1, value));
    EXPECT_EQ(value, 0x11U) << "the ROM at 0 while GPNVM 3 is clear";
    // The bus sees this change without being rebuilt, so it looks at the flag on each access and
    // keeps no copy.
    flashAtZero = true;
    ASSERT_TRUE(bus.read(0, 1, value));
    EXPECT_EQ(value, 0xFFU) << "the erased flash at 0";
    EXPECT_TRUE(board.refusals.empty());
}

TEST_F(BootBusTest, FlashWordsGoToTheLatchNotTheFlash) {
    ASSERT_TRUE(bus.write(kFlashBase + 4, 4, 0xCAFE'F00D));
    EXPECT_EQ(flash.bytes[4], 0xFF) << "the flash changes only by a command";
    // The address suits a halfword, but the latch takes whole words, so both the size and the
    // place are wrong for it.
    EXPECT_FALSE(bus.write(kFlashBase + 2, 2, 0xBEEF));
    ASSERT_EQ(board.refusals.size(), 1U);
    EXPECT_EQ(board.refusals[0],
              "write 2 0x00200002: the flash's latch buffer takes aligned 32-bit words only");
}

TEST_F(BootBusTest, PeripheralAddressesGoToTheBoardAndTheRestIsRefused) {
    std::uint32_t value = 0;
    ASSERT_TRUE(bus.read(0xFFFF'F200, 4, value));
    EXPECT_EQ(value, 0x5AU);
    ASSERT_TRUE(bus.write(0xFFFA'C034, 4, 7));
    // The log has addresses in hex and values in decimal, and its order shows that each access
    // reached the board once.
    EXPECT_EQ(board.accesses, (std::vector<std::string>{"r 0xFFFFF200", "w 0xFFFAC034 7"}));

    struct Case {
        bool write;
        std::uint32_t address;
        const char* refusal;
    };
    // The last case starts inside the SRAM and runs over its end: 4 bytes from 0x307FFE reach
    // 0x308001, while the SRAM ends at 0x307FFF. Such an access is refused whole.
    const Case cases[] = {
        {true, kRomBase, "write 4 0x00100000: the ROM is read-only"},
        {true, 0, "write 4 0x00000000: the ROM is read-only"},
        {false, 0x0040'0000, "read 4 0x00400000: no memory or peripheral at this address"},
        {true, kSramBase + kSramSize - 2,
         "write 4 0x00307FFE: no memory or peripheral at this address"},
    };
    for (const Case& c : cases) {
        // Each case gets its own board and bus, since the refusal of one case would stop the next.
        // The memories are shared with the fixture.
        RecordingBoard fresh;
        BootBus other{fresh, sram, rom, flash, eefc, flashAtZero};
        EXPECT_FALSE(c.write ? other.write(c.address, 4, 1) : other.read(c.address, 4, value));
        EXPECT_EQ(fresh.refusals, (std::vector<std::string>{c.refusal}));
        // This address is valid SRAM and a write to the SRAM succeeds in the first test, so it
        // fails here only because the board has stopped.
        EXPECT_FALSE(other.write(kSramBase, 4, 1)) << "the run has stopped";
    }
}

}  // namespace
