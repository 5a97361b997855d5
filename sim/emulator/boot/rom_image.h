// The ROM's bytes as the processor and a host see them. The boot program itself is modelled in
// C++ (rom_monitor.h), but its first words are the ARM exception vectors, branch instructions,
// which a host tool reads at address 0 to know an ARM9 part; and code that the monitor calls
// with G returns to an address in the ROM, where the monitor takes over again.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::emu {

// The eight vectors at the ROM's start, each a branch (0xEAxxxxxx) to the ROM's own code.
inline constexpr std::uint32_t kRomVectorCount = 8;
// Where the link register of a G call points: the monitor goes on when the code returns here.
inline constexpr std::uint32_t kRomMonitorReturnOffset = 0x20;
// The ROM code that the vectors branch to, which the model never runs: a branch to itself.
inline constexpr std::uint32_t kRomHaltOffset = 0x40;

// The ROM's 32 KiB: the vectors, the return point, the halt loop; zero elsewhere.
std::vector<std::uint8_t> romImage();

// An ARM branch from `from` to `to` (both word-aligned, within 32 MiB).
std::uint32_t armBranch(std::uint32_t from, std::uint32_t to);

}  // namespace sim::emu
