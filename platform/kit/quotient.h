// Unsigned 32-bit division by a constant as a multiplication: the high word of the product with
// a fixed-point reciprocal, shifted. A core without a divide instruction would otherwise call a
// library division, and Thumb code has no long multiply, so the high word is assembled from
// 16-bit partial products.
#pragma once

#include <cstdint>

namespace zel {

// The high 32 bits of a x b.
constexpr std::uint32_t highWordOfProduct(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t aLow = a & 0xFFFFu, aHigh = a >> 16;
    const std::uint32_t bLow = b & 0xFFFFu, bHigh = b >> 16;
    const std::uint32_t low = aLow * bLow;
    const std::uint32_t cross1 = aLow * bHigh;
    const std::uint32_t cross2 = aHigh * bLow;
    const std::uint32_t middle = (low >> 16) + (cross1 & 0xFFFFu) + (cross2 & 0xFFFFu);
    return aHigh * bHigh + (cross1 >> 16) + (cross2 >> 16) + (middle >> 16);
}

namespace quotient_detail {

constexpr unsigned floorLog2(std::uint32_t d) {
    unsigned bits = 0;
    while ((d >> bits) > 1u) ++bits;
    return bits;
}

// m = floor(2^(32+s) / d) + 1 with s = floor(log2 d): n x m >> (32 + s) is n / d for every
// 32-bit n when m x d - 2^(32+s) <= 2^s, which each use checks at compile time.
template <std::uint32_t D>
struct Reciprocal {
    static constexpr unsigned shift = floorLog2(D);
    static constexpr std::uint64_t scaled = std::uint64_t{1} << (32 + shift);
    static constexpr std::uint64_t multiplier = scaled / D + 1;
    static_assert(D >= 2 && D < 0x80000000u, "a divisor of 2 to 2^31 - 1");
    static_assert(multiplier <= 0xFFFFFFFFu, "the reciprocal needs more than 32 bits");
    static_assert(multiplier * D - scaled <= (std::uint64_t{1} << shift),
                  "the reciprocal is not exact for every 32-bit dividend");
};

}  // namespace quotient_detail

// n / D, exact for every n.
template <std::uint32_t D>
constexpr std::uint32_t quotient(std::uint32_t n) {
    using R = quotient_detail::Reciprocal<D>;
    return highWordOfProduct(n, static_cast<std::uint32_t>(R::multiplier)) >> R::shift;
}

// n % D, exact for every n.
template <std::uint32_t D>
constexpr std::uint32_t remainder(std::uint32_t n) {
    return n - quotient<D>(n) * D;
}

}  // namespace zel
