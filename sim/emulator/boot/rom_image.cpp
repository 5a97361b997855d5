/*
 * Builds the ROM as zeroed bytes with a few ARM branches placed in it: each vector jumps to the
 * halt address, and the halt and monitor return addresses each branch to themselves, so a
 * processor that arrives there stays there.
 */
#include "emulator/boot/rom_image.h"

#include "emulator/core/memory_map.h"

namespace sim::emu {

namespace {

constexpr std::uint32_t kBranchAlways = 0xEA00'0000;
constexpr std::uint32_t kBranchOffsetMask = 0x00FF'FFFF;
constexpr std::uint32_t kPipelineBytes = 8;  // an ARM branch counts from its address + 8

void putWord(std::vector<std::uint8_t>& rom, std::uint32_t offset, std::uint32_t word) {
    for (unsigned i = 0; i < 4; ++i) {
        rom[offset + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
}

}  // namespace

std::uint32_t armBranch(std::uint32_t from, std::uint32_t to) {
    // Two's complement in 24 bits, computed in unsigned arithmetic.
    const std::uint32_t words = (to - from - kPipelineBytes) >> 2;
    // For a branch to itself, 0 - 8 is 0xFFFFFFF8, shifted 0x3FFFFFFE and masked 0xFFFFFE, giving
    // 0xEAFFFFFE.
    return kBranchAlways | (words & kBranchOffsetMask);
}

std::vector<std::uint8_t> romImage() {
    std::vector<std::uint8_t> rom(kRomSize, 0);
    for (std::uint32_t vector = 0; vector < kRomVectorCount; ++vector) {
        putWord(rom, 4 * vector, armBranch(4 * vector, kRomHaltOffset));
    }
    putWord(rom, kRomMonitorReturnOffset,
            armBranch(kRomMonitorReturnOffset, kRomMonitorReturnOffset));
    putWord(rom, kRomHaltOffset, armBranch(kRomHaltOffset, kRomHaltOffset));
    return rom;
}

}  // namespace sim::emu
