// What the internal flash keeps across resets and power cycles: its bytes, the lock bits of its
// lock regions and the GPNVM bits. The board owns one; the flash controller programs it.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::emu {

struct FlashStore {
    static constexpr std::uint32_t kPageBytes = 512;
    static constexpr std::uint32_t kPages = 1024;
    static constexpr std::uint32_t kBytes = kPageBytes * kPages;  // 512 KiB
    // 32 lock regions of 16 KiB, 32 pages each: one lock bit per region.
    static constexpr std::uint32_t kLockRegions = 32;
    static constexpr std::uint32_t kPagesPerLockRegion = kPages / kLockRegions;
    // Four GPNVM bits: security, the brown-out detector and its reset (stored and reported,
    // changing nothing here), and the boot mode: set, the chip boots from the flash.
    static constexpr std::uint32_t kGpnvmBits = 4;
    static constexpr std::uint32_t kGpnvmSecurity = 0;
    static constexpr std::uint32_t kGpnvmBrownOutDetector = 1;
    static constexpr std::uint32_t kGpnvmBrownOutReset = 2;
    static constexpr std::uint32_t kGpnvmBootFromFlash = 3;
    static constexpr std::uint8_t kErased = 0xFF;

    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kBytes, kErased);
    std::uint32_t lockBits = 0;  // bit n set: lock region n refuses writes
    std::uint32_t gpnvm = 0;     // bit n: GPNVM bit n; a blank chip has all clear

    bool locked(std::uint32_t page) const {
        return (lockBits >> (page / kPagesPerLockRegion) & 1U) != 0;
    }
    bool bootsFromFlash() const { return (gpnvm >> kGpnvmBootFromFlash & 1U) != 0; }
};

}  // namespace sim::emu
