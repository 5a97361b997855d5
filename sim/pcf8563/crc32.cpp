#include "pcf8563/crc32.h"

namespace sim {

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320U;
constexpr std::uint32_t kInitial = 0xFFFFFFFFU;
constexpr std::uint32_t kFinalMask = 0xFFFFFFFFU;

}  // namespace

// Bit by bit: the image is 40 bytes, a table would buy nothing.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length) {
    std::uint32_t crc = kInitial;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1U) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
        }
    }
    return crc ^ kFinalMask;
}

}  // namespace sim
