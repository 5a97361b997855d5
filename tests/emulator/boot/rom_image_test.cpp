// The ROM's bytes: the exception vectors a host reads at address 0, the monitor's return point.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/boot/rom_image.h"
#include "emulator/core/memory_map.h"

namespace {

using namespace sim::emu;

std::uint32_t wordAt(const std::vector<std::uint8_t>& rom, std::uint32_t offset) {
    std::uint32_t word = 0;
    for (unsigned i = 0; i < 4; ++i) {
        word |= static_cast<std::uint32_t>(rom[offset + i]) << (8 * i);
    }
    return word;
}

// Where an ARM branch at `from` lands, decoded as the core does: a signed 24-bit word offset
// from the branch's address + 8.
std::uint32_t branchTarget(std::uint32_t from, std::uint32_t word) {
    const std::uint32_t offset = word & 0x00FF'FFFF;
    const std::uint32_t extended = (offset & 0x0080'0000) != 0 ? offset | 0xFF00'0000 : offset;
    return from + 8 + (extended << 2);
}

TEST(RomImageTest, ArmBranchesEncodeForwardBackwardAndToItself) {
    struct Case {
        std::uint32_t from, to, word;
    };
    const Case cases[] = {
        {0x20, 0x20, 0xEAFF'FFFE},  // b .
        {0x00, 0x40, 0xEA00'000E},
        {0x1C, 0x40, 0xEA00'0007},
        {0x100, 0x40, 0xEAFF'FFCE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(armBranch(c.from, c.to), c.word) << c.from << " to " << c.to;
        EXPECT_EQ(branchTarget(c.from, c.word), c.to) << c.from << " to " << c.to;
    }
}

TEST(RomImageTest, VectorsBranchIntoTheRomAndTheReturnPointHoldsAnInstruction) {
    const std::vector<std::uint8_t> rom = romImage();
    ASSERT_EQ(rom.size(), kRomSize);
    for (std::uint32_t vector = 0; vector < 8 * 4; vector += 4) {
        const std::uint32_t word = wordAt(rom, vector);
        EXPECT_EQ(word >> 24, 0xEAU) << "vector " << vector << ": a branch, as hosts look for";
        EXPECT_EQ(branchTarget(vector, word), kRomHaltOffset) << vector;
    }
    EXPECT_EQ(wordAt(rom, kRomMonitorReturnOffset) >> 24, 0xEAU);
    EXPECT_EQ(wordAt(rom, kRomHaltOffset), 0xEAFF'FFFEU);
    EXPECT_EQ(wordAt(rom, kRomHaltOffset + 4), 0U) << "the rest is blank";
}

}  // namespace
