// A whole file as bytes: a regular file of bounded size, never a FIFO, a device or a folder
// (which could block for ever or never end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::emu {

// Larger than any firmware image or console script that makes sense.
inline constexpr std::size_t kLargestInputFile = 64U << 20;

// False with error ("PATH: why") when the file cannot be opened or read, is not a regular
// file, or holds more than maxBytes.
bool readFileBytes(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes,
                   std::string& error);

}  // namespace sim::emu
