// Unsigned 32-bit division by a constant as a multiplication by a fixed-point reciprocal and a
// shift, exact for every dividend up to a bound, checked at compile time. A core without a
// divide instruction would otherwise call a library division.
#pragma once

#include <climits>
#include <cstdint>

namespace zel {

// The high 32 bits of a x b from 16-bit partial products.
[[gnu::noinline]] constexpr std::uint32_t highWordOfProductByHalves(std::uint32_t a,
                                                                    std::uint32_t b) {
    const std::uint32_t aLow = a & 0xFFFFu, aHigh = a >> 16;
    const std::uint32_t bLow = b & 0xFFFFu, bHigh = b >> 16;
    const std::uint32_t low = aLow * bLow;
    const std::uint32_t cross1 = aLow * bHigh;
    const std::uint32_t cross2 = aHigh * bLow;
    const std::uint32_t middle = (low >> 16) + (cross1 & 0xFFFFu) + (cross2 & 0xFFFFu);
    return aHigh * bHigh + (cross1 >> 16) + (cross2 >> 16) + (middle >> 16);
}

// The high 32 bits of a x b. Thumb code on a core without Thumb-2 has no long multiply: there
// one copy of the partial products serves every caller, where a 64-bit product would call the
// library's multiplication; elsewhere it is one long multiplication.
constexpr std::uint32_t highWordOfProduct(std::uint32_t a, std::uint32_t b) {
#if defined(__thumb__) && !defined(__thumb2__)
    return highWordOfProductByHalves(a, b);
#else
    return static_cast<std::uint32_t>((std::uint64_t{a} * b) >> 32);
#endif
}

namespace quotient_detail {

// floor(n / d) = floor(n * m / 2^shift) with m = ceil(2^shift / d), for every n up to `largest`,
// when largest * (m * d - 2^shift) < 2^shift: the excess of m over 2^shift / d then adds less
// than 1/d to n / d. `narrow`: the product n * m fits 32 bits (one plain multiplication);
// otherwise the shift is 32 or more and the quotient is the high word of the product, shifted.
struct Reciprocal {
    std::uint64_t multiplier = 0;
    int shift = 0;
    bool narrow = false;
    bool found = false;
};

constexpr Reciprocal reciprocalOf(std::uint32_t divisor, std::uint32_t largest) {
    for (int shift = 0; shift < 64; ++shift) {
        const std::uint64_t power = std::uint64_t{1} << shift;
        const std::uint64_t multiplier = power / divisor + (power % divisor != 0 ? 1 : 0);
        if (multiplier > UINT32_MAX) break;
        const std::uint64_t excess = multiplier * divisor - power;
        if (excess != 0 && largest > (power - 1) / excess) continue;
        const bool narrow = std::uint64_t{largest} * multiplier <= UINT32_MAX;
        if (narrow || shift >= 32) return {multiplier, shift, narrow, true};
    }
    return {};
}

}  // namespace quotient_detail

// floor(n / D) for 0 <= n <= largest (every n by default).
template <std::uint32_t D, std::uint32_t largest = UINT32_MAX>
constexpr std::uint32_t quotient(std::uint32_t n) {
    constexpr quotient_detail::Reciprocal r = quotient_detail::reciprocalOf(D, largest);
    static_assert(r.found, "no reciprocal for this divisor and range");
    static_assert(!r.narrow || r.shift < 32, "a bound below the divisor");
    const auto multiplier = static_cast<std::uint32_t>(r.multiplier);
    if constexpr (r.narrow) {
        return (n * multiplier) >> r.shift;
    } else {
        return highWordOfProduct(n, multiplier) >> (r.shift - 32);
    }
}

// n % D for 0 <= n <= largest.
template <std::uint32_t D, std::uint32_t largest = UINT32_MAX>
constexpr std::uint32_t remainder(std::uint32_t n) {
    return n - quotient<D, largest>(n) * D;
}

}  // namespace zel
