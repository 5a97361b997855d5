/*
 * Formats numbers for reports through stack buffers large enough for the longest result.
 */
#include "emulator/core/text.h"

#include <cstdio>

#include "emulator/core/virtual_clock.h"

namespace sim::emu {

std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string hex8(std::uint8_t value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
    return text;
}

std::string hexOffset(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::string seconds(std::uint64_t ticks) {
    const std::uint64_t ns = VirtualClock::toNanoseconds(ticks);
    char text[40];
    // The remainder is padded to nine digits so that it reads as a fraction: 36864 ticks are
    // 1000000 ns and print as 0.001000000 s.
    std::snprintf(text, sizeof text, "%llu.%09llu s",
                  static_cast<unsigned long long>(ns / 1'000'000'000),
                  static_cast<unsigned long long>(ns % 1'000'000'000));
    return text;
}

}  // namespace sim::emu
