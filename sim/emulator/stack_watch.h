// The painted thread stacks: how deep each has been used and whether its guard word held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/elf_image.h"

namespace sim::emu {

inline constexpr std::uint32_t kStackPaint = 0xA5A5'A5A5;
inline constexpr std::uint32_t kStackGuard = 0x57AC'C0DE;

struct StackRegion {
    std::string name;  // the thread's name
    std::uint32_t base;
    std::uint32_t size;
};

struct StackUse {
    std::uint32_t bytesUsed = 0;  // from the top down to the lowest word that lost its paint
    bool guardIntact = true;
    std::uint32_t guard = kStackGuard;  // the guard word as found
};

// The stacks "main" (zel_stack_main) and "idle" (zel_stack_idle) of the image; a stack whose
// symbol is missing is left out. error is set when a symbol lies outside the SRAM.
std::vector<StackRegion> findStacks(const ElfImage& image, std::string& error);

// sram holds the whole SRAM, starting at its base address.
StackUse measureStack(const std::vector<std::uint8_t>& sram, const StackRegion& stack);

}  // namespace sim::emu
