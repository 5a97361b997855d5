// Two decimal digits in one byte, tens in the high nibble. Decoding takes a nibble above 9
// at face value (0Fh counts as 15), the way the clock driver reads the chip.
#pragma once

#include <cstdint>

namespace sim {

constexpr unsigned decodeBcd(std::uint8_t bcd) {
    return 10U * (static_cast<unsigned>(bcd) >> 4) + (static_cast<unsigned>(bcd) & 0x0FU);
}

// value: 0 .. 99.
constexpr std::uint8_t encodeBcd(unsigned value) {
    return static_cast<std::uint8_t>(((value / 10U) << 4) | (value % 10U));
}

}  // namespace sim
