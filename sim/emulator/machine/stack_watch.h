// The painted thread stacks: how deep each has been used and whether its guard word held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/image/elf_image.h"

namespace sim::emu {

inline constexpr std::uint32_t kStackPaint = 0xA5A5'A5A5;
inline constexpr std::uint32_t kStackGuard = 0x57AC'C0DE;

struct StackRegion {
    std::string name;  // the thread's name
    std::uint32_t base;
    std::uint32_t size;
};

struct StackUse {
    // The firmware has painted the stack: its guard word or some paint is there. Before, the
    // stack holds whatever the SRAM held, which says nothing about its use.
    bool painted = false;
    std::uint32_t bytesUsed = 0;  // from the top down to the lowest word that lost its paint
    bool guardIntact = true;
    std::uint32_t guard = kStackGuard;  // the guard word as found
};

// The stacks "main" (zel_stack_main), "idle" (zel_stack_idle) and "irq" (zel_stack_irq) of the
// image; a stack whose symbol is missing is left out. error is set when a symbol lies outside the SRAM.
std::vector<StackRegion> findStacks(const ElfImage& image, std::string& error);

// sram holds the whole SRAM, starting at its base address.
StackUse measureStack(const std::vector<std::uint8_t>& sram, const StackRegion& stack);
// Whether the firmware has painted the stack by now: its guard word in place.
bool stackPainted(const std::vector<std::uint8_t>& sram, const StackRegion& stack);

}  // namespace sim::emu
