// Access to memory-mapped peripheral registers: every access is a real bus cycle.
#pragma once

#include <cstdint>

namespace zel::at91 {

// The base passes through a register the compiler cannot see into, so the accesses to one
// peripheral share one loaded base and carry their offsets in the instructions, instead of one
// literal address each.
inline std::uintptr_t registerBase(std::uintptr_t base) {
    asm("" : "+r"(base));
    return base;
}

inline std::uint32_t readRegister(std::uintptr_t base, std::uintptr_t offset) {
    base = registerBase(base);
    return *reinterpret_cast<const volatile std::uint32_t*>(base + offset);
}

inline void writeRegister(std::uintptr_t base, std::uintptr_t offset, std::uint32_t value) {
    base = registerBase(base);
    *reinterpret_cast<volatile std::uint32_t*>(base + offset) = value;
}

}  // namespace zel::at91
