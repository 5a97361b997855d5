// The bytes of a chip image file, version 1 (40 bytes, integers little-endian):
//   0..7   magic "CLKFWRTC"
//   8..11  version, 1
//   12..27 registers 00h..0Fh
//   28..35 savedAtNs, two's complement
//   36..39 CRC-32 of bytes 0..35
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "pcf8563/image.h"

namespace sim {

inline constexpr std::array<std::uint8_t, 8> kImageMagic = {'C', 'L', 'K', 'F', 'W', 'R', 'T', 'C'};
inline constexpr std::uint32_t kImageVersion = 1;
inline constexpr std::size_t kImageVersionOffset = 8;
inline constexpr std::size_t kImageRegistersOffset = 12;
inline constexpr std::size_t kImageSavedAtOffset = 28;
inline constexpr std::size_t kImageChecksumOffset = 36;
inline constexpr std::size_t kImageSize = 40;

using ImageBytes = std::array<std::uint8_t, kImageSize>;

ImageBytes encodeImage(const ChipImage& image);

// Checks the bytes in the order magic, version, length, checksum. On a fault, reason says
// what is wrong (without a file name) and image is left alone.
ImageFault decodeImage(const std::uint8_t* bytes, std::size_t length, ChipImage& image,
                       std::string& reason);

}  // namespace sim
