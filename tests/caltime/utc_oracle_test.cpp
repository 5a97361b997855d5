// Every day of the unsigned count range against a walk through the calendar, one day at a time.
#include <gtest/gtest.h>

#include <cstdint>

#include "caltime/time.h"
#include "civil.h"

namespace {

constexpr std::int64_t kLastCount = 4294967295;  // 2106-02-06 06:28:15
// Largest count that _mkgmtime is expected to return, 2038-01-19 03:14:07; later moments must give
// -1.
constexpr std::int64_t kLargestSigned = 2147483647;
constexpr std::int32_t kSecondsOfTheDay[] = {0, 1, 43199, 43200, 86399};

// A day of the calendar with its weekday and day of the year, stepped forward by one.
struct Day {
    // Day one is count 0, so a walk has to start with dayStart at 0 and step both together.
    int year = 1970;
    int mon = 1;
    int mday = 1;
    int wday = 4;  // 1970-01-01 was a Thursday
    int yday = 0;

    // On December 31 mday becomes 32 and turns to 1, mon becomes 13 and turns to 1, the year moves
    // on, and yday, already raised, goes back to 0. At other month ends yday runs on.
    void next() {
        wday = (wday + 1) % 7;
        ++yday;
        if (++mday <= civil::monthLength(year, mon)) return;
        mday = 1;
        if (++mon <= 12) return;
        mon = 1;
        ++year;
        yday = 0;
    }
};

// The second counts from midnight: 43199 gives 11:59:59. The record counts months from 0 and years
// from 1900, so January 1970 is tm_mon 0 and tm_year 70.
zel::tm expectedRecord(const Day& d, std::int32_t second) {
    zel::tm r{};
    r.tm_sec = second % 60;
    r.tm_min = second / 60 % 60;
    r.tm_hour = second / 3600;
    r.tm_mday = d.mday;
    r.tm_mon = d.mon - 1;
    r.tm_year = d.year - 1900;
    r.tm_wday = d.wday;
    r.tm_yday = d.yday;
    r.tm_isdst = 0;
    return r;
}

TEST(UtcOracleTest, GmtimeFollowsTheCalendarDayByDay) {
    Day day;
    std::int64_t dayStart = 0;
    for (; dayStart <= kLastCount; dayStart += 86400, day.next()) {
        for (std::int32_t second : kSecondsOfTheDay) {
            // The last day ends at 06:28:15, so only its seconds 0 and 1 are tried.
            if (dayStart + second > kLastCount) continue;
            const zel::time_t count = civil::count(dayStart + second);
            zel::tm r{};
            ASSERT_EQ(zel::gmtime_r(&count, &r), 0);
            const zel::tm expected = expectedRecord(day, second);
            ASSERT_TRUE(civil::sameRecord(r, expected))
                << "count " << dayStart + second << ": " << civil::show(r) << " expected "
                << civil::show(expected);
        }
    }
    EXPECT_EQ(day.year, 2106);  // the walk covered the whole range
}

TEST(UtcOracleTest, MkgmtimeFollowsTheCalendarDayByDay) {
    Day day;
    std::int64_t dayStart = 0;
    // Runs on through 2038-01-20, where each second tried must be refused; on 2038-01-19 seconds 0
    // and 1 still convert.
    for (; dayStart <= kLargestSigned + 86400; dayStart += 86400, day.next()) {
        for (std::int32_t second : kSecondsOfTheDay) {
            zel::tm r = expectedRecord(day, second);
            const zel::tm expected = r;
            // Wrong on entry, so that values left by the caller cannot pass for computed ones;
            // expected was copied before.
            r.tm_wday = -1;
            r.tm_yday = -1;
            r.tm_isdst = -1;
            const std::int64_t seconds = dayStart + second;
            if (seconds > kLargestSigned) {
                ASSERT_EQ(zel::_mkgmtime(&r), -1) << "count " << seconds;
                continue;
            }
            ASSERT_EQ(zel::_mkgmtime(&r), seconds);
            ASSERT_TRUE(civil::sameRecord(r, expected))
                << "count " << seconds << ": " << civil::show(r);
        }
    }
    EXPECT_EQ(day.year, 2038);
}

}  // namespace
