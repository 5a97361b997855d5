// Each step of the conversions, checked over its whole domain against the calendar walked one
// day at a time: the constants of the steps hold for every input, not only for the dates that
// the conversion tests happen to pick.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "calendar.h"
#include "civil.h"

namespace {

using namespace zel::calendar;

// One day of the walk from 1970-01-01: the date as people write it.
struct WalkedDay {
    int year;  // full year
    int mon;   // 1 = January
    int mday;
};

// Every day from 1970-01-01 up to `last` days after it, by month lengths alone.
std::vector<WalkedDay> walkDays(std::uint32_t last) {
    std::vector<WalkedDay> days;
    WalkedDay day{1970, 1, 1};
    for (std::uint32_t n = 0; n <= last; ++n) {
        days.push_back(day);
        if (++day.mday > civil::monthLength(day.year, day.mon)) {
            day.mday = 1;
            if (++day.mon > 12) {
                day.mon = 1;
                ++day.year;
            }
        }
    }
    return days;
}

const std::vector<WalkedDay>& walk() {
    static const std::vector<WalkedDay> days = walkDays(kLastMarch31);
    return days;
}

// Days since 1 March of the year that holds the day's March.
int marchDayOfWalk(const WalkedDay& d) {
    const int marchYear = d.mon >= 3 ? d.year : d.year - 1;
    return static_cast<int>(civil::daysFrom1970(d.year, d.mon, d.mday) -
                            civil::daysFrom1970(marchYear, 3, 1));
}

TEST(CalendarStepsTest, TheMarchYearOfEveryDay) {
    for (std::uint32_t n = 0; n <= kLastDay; ++n) {
        const WalkedDay& d = walk()[n];
        SCOPED_TRACE(testing::Message() << d.year << "-" << d.mon << "-" << d.mday);
        const std::uint32_t march = n + kDaysFromMarch1968;
        const std::uint32_t years = marchYearsOf(march);
        const int marchYear = d.mon >= 3 ? d.year : d.year - 1;
        ASSERT_EQ(static_cast<int>(years), marchYear - 1968);
        ASSERT_EQ(marchDayOfCount(march, years), marchDayOfWalk(d));
    }
}

TEST(CalendarStepsTest, MonthDayAndYearDayFromTheDayOfTheMarchYear) {
    for (std::uint32_t n = 0; n <= kLastDay; ++n) {
        const WalkedDay& d = walk()[n];
        SCOPED_TRACE(testing::Message() << d.year << "-" << d.mon << "-" << d.mday);
        const int marchDay = marchDayOfWalk(d);
        const MarchMonth month = marchMonthOf(marchDay);
        ASSERT_EQ(static_cast<int>(month.month), d.mon >= 3 ? d.mon : d.mon + 12);
        ASSERT_EQ(static_cast<int>(month.dayOfMonth), d.mday - 1);
        ASSERT_EQ(static_cast<int>(tmMonOf(month.month)), d.mon - 1);
        ASSERT_EQ(isFromJanuary(marchDay), d.mon <= 2 ? 1 : 0);

        const int yday = civil::dayOfYear(d.year, d.mon, d.mday);
        const int marchYear = d.mon >= 3 ? d.year : d.year - 1;
        ASSERT_EQ(yearDayOf(marchDay, civil::isLeap(marchYear) ? 1 : 0), yday);
        ASSERT_EQ(marchDayOf(yday, d.mon - 1, civil::isLeap(d.year) ? 1 : 0), marchDay);
    }
}

TEST(CalendarStepsTest, TheBreakdownOfEveryDay) {
    for (std::uint32_t n = 0; n <= kLastDay; ++n) {
        const WalkedDay& d = walk()[n];
        SCOPED_TRACE(testing::Message() << d.year << "-" << d.mon << "-" << d.mday);
        const Day day = dayOfDays(n, 0);
        ASSERT_EQ(day.year, d.year - 1900);
        ASSERT_EQ(day.yday, civil::dayOfYear(d.year, d.mon, d.mday));
        ASSERT_EQ(day.leap, civil::isLeap(d.year) ? 1 : 0);
        ASSERT_EQ(day.marchDay, marchDayOfWalk(d));
    }
}

TEST(CalendarStepsTest, TheWeekdayOfEveryDay) {
    // Up to the last 31 March that a window is computed for, past the last day of a count.
    for (std::uint32_t n = 0; n <= kLastMarch31; ++n) {
        const civil::Moment m{walk()[n].year, walk()[n].mon, walk()[n].mday, 0, 0, 0};
        ASSERT_EQ(static_cast<int>(weekdayOf<kLastMarch31>(n)), civil::weekday(m)) << n;
        if (n <= kLastDay) {
            ASSERT_EQ(static_cast<int>(weekdayOf(n)), civil::weekday(m)) << n;
        }
    }
}

TEST(CalendarStepsTest, DaysBeforeEveryYear) {
    // From the first year the leap count holds for to the last that a count reaches.
    for (int tmYear = 1; tmYear <= 206; ++tmYear) {
        int leapYears = 0;
        for (int year = 1901; year < 1900 + tmYear; ++year) leapYears += civil::isLeap(year);
        EXPECT_EQ(leapYearsSince1900Before(tmYear), leapYears) << tmYear;
        EXPECT_EQ(daysBeforeYear(tmYear), civil::daysFrom1970(1900 + tmYear, 1, 1)) << tmYear;
    }
}

TEST(CalendarStepsTest, TheLastDaysOfMarchAndOctober) {
    for (int year = 1970; year <= 2106; ++year) {
        SCOPED_TRACE(year);
        const auto leap = static_cast<std::uint32_t>(civil::isLeap(year));
        EXPECT_EQ(kMarch31 + leap, static_cast<std::uint32_t>(civil::dayOfYear(year, 3, 31)));
        EXPECT_EQ(kOctober31 + leap, static_cast<std::uint32_t>(civil::dayOfYear(year, 10, 31)));
        const int march = civil::weekday({year, 3, 31, 0, 0, 0});
        EXPECT_EQ(static_cast<int>(
                      weekdayAfter(static_cast<std::uint32_t>(march), kMarchToOctoberWeekdays)),
                  civil::weekday({year, 10, 31, 0, 0, 0}));
    }
    for (std::uint32_t weekday = 0; weekday < 7; ++weekday) {
        for (std::uint32_t later = 0; later < 7; ++later) {
            EXPECT_EQ(weekdayAfter(weekday, later), (weekday + later) % 7);
        }
    }
}

// Values where a branch-free form would go wrong first: the ends and the middle of the range.
const std::uint32_t kEdgeValues[] = {0u,          1u,          2u,          0x7FFFFFFEu,
                                     0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu,
                                     0xFFFFFFFFu, 86400u,      3600u};

TEST(CalendarStepsTest, ChoicesWithoutABranch) {
    for (std::uint32_t a : kEdgeValues) {
        EXPECT_EQ(onlyIf(0, a), 0u);
        EXPECT_EQ(onlyIf(1, a), a);
        for (std::uint32_t b : kEdgeValues)
            EXPECT_EQ(isBelow(a, b), a < b ? 1u : 0u) << a << " " << b;
        for (std::uint32_t b : kEdgeValues) {
            const WordPair pair = pairOf(a, b);
            EXPECT_EQ(lowWordOf(pair), a);
            EXPECT_EQ(highWordOf(pair), b);
        }
    }
}

TEST(CalendarStepsTest, TheMainPathKeepsEveryShiftWithinTheRange) {
    // The nearest counts to the ends of the main path, moved back by every offset that it
    // admits, stay within 1970 to 2038-01-19 03:14:07.
    for (std::int64_t offset = -kMainPathReach; offset <= kMainPathReach; ++offset) {
        for (std::int64_t count :
             {std::int64_t{kMainPathFirst} + 1, std::int64_t{kMainPathEnd} - 1}) {
            ASSERT_TRUE(onMainPath(static_cast<zel::time_t>(count)));
            ASSERT_GE(count - offset, 0) << count << " " << offset;
            ASSERT_LE(count - offset, INT32_MAX) << count << " " << offset;
        }
    }
    EXPECT_FALSE(onMainPath(kMainPathFirst));
    EXPECT_FALSE(onMainPath(kMainPathEnd));
}

TEST(CalendarStepsTest, FlooredDivisionOfEveryRemainder) {
    std::vector<std::int32_t> dividends = {INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX};
    for (std::int32_t x = -200000; x <= 200000; ++x) dividends.push_back(x);
    for (std::int32_t x : dividends) {
        const auto expect = [x](std::int64_t divisor, FlooredDivision got) {
            const std::int64_t q = (x - ((x % divisor) + divisor) % divisor) / divisor;
            ASSERT_EQ(got.quotient, q) << x << " / " << divisor;
            ASSERT_EQ(got.remainder, x - q * divisor) << x << " / " << divisor;
        };
        expect(kMonthsPerYear, floorDivide<kMonthsPerYear>(x));
        expect(kSecondsPerDay, floorDivide<kSecondsPerDay>(x));
    }
}

}  // namespace
