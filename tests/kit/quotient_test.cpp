// Division by a constant through the reciprocal (kit/quotient.h) against the '/' operator, at
// the edges of every quotient and over the whole 32-bit range in steps.
#include <gtest/gtest.h>

#include <cstdint>

#include "kit/quotient.h"

namespace {

template <std::uint32_t D>
void expectExact() {
    auto check = [](std::uint32_t n) {
        ASSERT_EQ(zel::quotient<D>(n), n / D) << n << " / " << D;
        ASSERT_EQ(zel::remainder<D>(n), n % D) << n << " % " << D;
    };
    for (std::uint32_t n = 0; n < 100000; ++n) check(n);
    // Both sides of each multiple near the top, where a reciprocal one bit short fails first.
    for (std::uint32_t k = 0xFFFFFFFFu / D - 20000; k <= 0xFFFFFFFFu / D; ++k) {
        check(k * D - 1);
        check(k * D);
        if (k * D <= 0xFFFFFFFFu - (D - 1)) check(k * D + (D - 1));
    }
    for (std::uint64_t n = 0; n <= 0xFFFFFFFFu; n += 65521) check(static_cast<std::uint32_t>(n));
    check(0xFFFFFFFFu);
}

TEST(QuotientByConstant, ExactForTheDivisorsInUse) {
    expectExact<10>();
    expectExact<60>();
    expectExact<3600>();
    expectExact<100>();
}

// A bound lets a smaller reciprocal serve, often one that needs no wide product: both ends of
// every quotient up to the bound (a floor that is right there is right between), and the bound.
template <std::uint32_t D, std::uint32_t largest>
void expectExactUpTo() {
    auto check = [](std::uint32_t n) {
        ASSERT_EQ((zel::quotient<D, largest>(n)), n / D) << n << " / " << D;
        ASSERT_EQ((zel::remainder<D, largest>(n)), n % D) << n << " % " << D;
    };
    for (std::uint32_t k = 0; k <= largest / D; ++k) {
        check(k * D);
        if (k * D + (D - 1) <= largest) check(k * D + (D - 1));
    }
    check(largest);
}

TEST(QuotientByConstant, ExactUpToTheBound) {
    expectExactUpTo<3600, 86399>();
    expectExactUpTo<60, 3599>();
    expectExactUpTo<1461, 201527>();
    expectExactUpTo<7, 49814>();
    expectExactUpTo<1000, 86401000>();
}

TEST(QuotientByConstant, HighWordOfProduct) {
    const std::uint32_t values[] = {0u,          1u,          0xFFFFu,    0x10000u,
                                    0x12345678u, 0x80000000u, 0xFFFFFFFFu};
    for (std::uint32_t a : values) {
        for (std::uint32_t b : values) {
            const auto expected = static_cast<std::uint32_t>((std::uint64_t{a} * b) >> 32);
            EXPECT_EQ(zel::highWordOfProduct(a, b), expected) << a << " x " << b;
            EXPECT_EQ(zel::highWordOfProductByHalves(a, b), expected) << a << " x " << b;
        }
    }
}

}  // namespace
