// Number formatting for reports.
#pragma once

#include <cstdint>
#include <string>

namespace sim::emu {

std::string hex32(std::uint32_t value);      // 0x0000ABCD
std::string hex8(std::uint8_t value);        // AB
std::string hexOffset(std::uint32_t value);  // 0x1C
std::string seconds(std::uint64_t ticks);    // 1.234567890 s of virtual time

}  // namespace sim::emu
