// A whole file as bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::emu {

// False when the file cannot be opened or read.
bool readFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes);

}  // namespace sim::emu
