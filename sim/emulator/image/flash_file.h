// The flash file: what a board's flash controller keeps across power cycles, the 512 KiB of
// flash, the lock bits and the GPNVM bits, in one file that `emulate --flash FILE` boots from and
// writes back after every command that changes it. Layout (docs/emulator.md), little-endian:
//   0  8 bytes  magic "ZELFLASH"
//   8  u16      version, 2 (version 1 recorded the boot bit as GPNVM 2; read as version 2
//               with that bit moved to GPNVM 3, so that such a board still boots its flash)
//  10  u16      header size, 32
//  12  u32      flash size in bytes, 524288
//  16  u32      GPNVM bits (bit n = GPNVM n; only bits 0-3 exist)
//  20  u32      lock bits (bit n = lock region n)
//  24  u32      CRC-32 of bytes 0-23 and of the flash bytes
//  28  u32      reserved, 0
//  32           the flash bytes, page 0 first
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/peripherals/flash_store.h"

namespace sim::emu {

inline constexpr std::size_t kFlashFileHeaderSize = 32;
inline constexpr std::uint32_t kFlashFileVersion = 2;
// The version before the boot bit moved from GPNVM 2 to GPNVM 3.
inline constexpr std::uint32_t kFlashFileVersionBootBitTwo = 1;

enum class FlashLoad { Loaded, Missing, Refused };

// Missing: no such file (a blank chip, FlashStore{}, stands for it). Refused: unreadable,
// truncated, another format or version, damaged; error names the file and the reason. The file is
// only read.
FlashLoad loadFlashFile(const std::string& path, FlashStore& store, std::string& error);
// Written atomically (a temporary file beside it, of an unguessable name and opened with
// O_EXCL and O_NOFOLLOW, then renamed over it); on failure the previous file stays as it was.
// A symbolic link is followed: the file it names is replaced, keeping its mode and (where
// permitted) its owner and group. A read-only file is refused, not replaced.
bool saveFlashFile(const std::string& path, const FlashStore& store, std::string& error);

// The file's bytes, and back; decode answers an empty string or why the bytes are refused.
std::vector<std::uint8_t> encodeFlashFile(const FlashStore& store);
std::string decodeFlashFile(const std::vector<std::uint8_t>& bytes, FlashStore& store);

}  // namespace sim::emu
