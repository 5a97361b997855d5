// Access to memory-mapped peripheral registers: every access is a real bus cycle.
#pragma once

#include <cstdint>

namespace zel::at91 {

inline std::uint32_t readRegister(std::uintptr_t base, std::uintptr_t offset) {
    return *reinterpret_cast<const volatile std::uint32_t*>(base + offset);
}

inline void writeRegister(std::uintptr_t base, std::uintptr_t offset, std::uint32_t value) {
    *reinterpret_cast<volatile std::uint32_t*>(base + offset) = value;
}

}  // namespace zel::at91
