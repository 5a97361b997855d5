#include <gtest/gtest.h>

#include <cstdint>

#include "caltime/time.h"
#include "civil.h"

namespace {

struct UtcCase {
    std::uint32_t count;
    civil::Moment utc;
    int wday;  // stated here, not derived, to pin the weekday rule too
    int yday;
};

const UtcCase kUtcCases[] = {
    {0, {1970, 1, 1, 0, 0, 0}, 4, 0},
    {68169600, {1972, 2, 29, 0, 0, 0}, 2, 59},
    {94694399, {1972, 12, 31, 23, 59, 59}, 0, 365},  // last second of the leap year of a cycle
    {94694400, {1973, 1, 1, 0, 0, 0}, 1, 0},
    {126230399, {1973, 12, 31, 23, 59, 59}, 1, 364},  // last second of the first 4-year cycle
    {126230400, {1974, 1, 1, 0, 0, 0}, 2, 0},
    {946684799, {1999, 12, 31, 23, 59, 59}, 5, 364},
    {951782400, {2000, 2, 29, 0, 0, 0}, 2, 59},
    {2147483647, {2038, 1, 19, 3, 14, 7}, 2, 18},
    {2147483648u, {2038, 1, 19, 3, 14, 8}, 2, 18},  // top bit set, still a moment
    {4107542399u, {2100, 2, 28, 23, 59, 59}, 0, 58},
    {4107542400u, {2100, 2, 29, 0, 0, 0}, 1, 59},  // 2100 counts as a leap year
    {4294967295u, {2106, 2, 6, 6, 28, 15}, 0, 36},
};

TEST(GmtimeTest, ConvertsCountsAcrossTheUnsignedRange) {
    for (const UtcCase& c : kUtcCases) {
        SCOPED_TRACE(c.count);
        const zel::time_t count = civil::count(c.count);
        zel::tm r{};
        r.tm_isdst = 7;
        ASSERT_EQ(zel::gmtime_r(&count, &r), 0);
        civil::expectRecord(r, c.utc, 0);
        EXPECT_EQ(r.tm_wday, c.wday);
        EXPECT_EQ(r.tm_yday, c.yday);
    }
}

TEST(GmtimeTest, RefusesANullRecord) {
    const zel::time_t count = 0;
    EXPECT_EQ(zel::gmtime_r(&count, nullptr), -1);
}

TEST(GmtimeTest, ReadsACountThatLiesInsideTheRecord) {
    zel::tm r{};
    r.tm_yday = 951782400;
    const zel::time_t* inside = &r.tm_yday;
    ASSERT_EQ(zel::gmtime_r(inside, &r), 0);
    civil::expectRecord(r, {2000, 2, 29, 0, 0, 0}, 0);
}

TEST(GmtimeTest, ReturnsTheSharedRecord) {
    const zel::time_t count = 1000000000;
    zel::tm* r = zel::gmtime(&count);
    ASSERT_EQ(r, &zel::_tb);
    civil::expectRecord(*r, {2001, 9, 9, 1, 46, 40}, 0);
}

}  // namespace
