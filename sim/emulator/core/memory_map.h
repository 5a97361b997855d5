// Where the board's memories and peripheral blocks sit in the address space.
#pragma once

#include <cstdint>

namespace sim::emu {

inline constexpr std::uint32_t kRomBase = 0x0010'0000;
inline constexpr std::uint32_t kRomSize = 32 * 1024;
inline constexpr std::uint32_t kFlashBase = 0x0020'0000;
inline constexpr std::uint32_t kFlashSize = 512 * 1024;
inline constexpr std::uint32_t kSramBase = 0x0030'0000;
inline constexpr std::uint32_t kSramSize = 32 * 1024;
// With the flash boot bit set, address 0 shows the flash: the exception vectors live there.
inline constexpr std::uint32_t kBootMirrorBase = 0x0000'0000;

inline constexpr std::uint32_t kSystemControllerBase = 0xFFFF'F000;
inline constexpr std::uint32_t kSystemControllerSize = 0x1000;
inline constexpr std::uint32_t kTwiBlockBase = 0xFFFA'C000;
inline constexpr std::uint32_t kTwiBlockSize = 0x4000;

// Peripheral identifiers: bit numbers in PMC_PCER.
inline constexpr unsigned kPeripheralIdSysc = 1;
inline constexpr unsigned kPeripheralIdPioA = 2;
inline constexpr unsigned kPeripheralIdPioB = 3;
inline constexpr unsigned kPeripheralIdPioC = 4;
inline constexpr unsigned kPeripheralIdTwi = 11;

}  // namespace sim::emu
