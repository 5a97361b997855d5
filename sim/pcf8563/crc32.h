// CRC-32 as used by Ethernet and zip archives: reflected polynomial EDB88320h, initial value
// and final mask FFFFFFFFh. crc32("123456789") is CBF43926h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length);

}  // namespace sim
