#include <gtest/gtest.h>

#include <cstdint>

#include "caltime/time.h"
#include "civil.h"
#include "zone_fixture.h"

namespace {

// _isindst of a moment given as local standard time.
int inWindow(int year, int yday, int hour, int min, int sec) {
    zel::tm r{};
    r.tm_year = year - 1900;
    r.tm_yday = yday;
    r.tm_hour = hour;
    r.tm_min = min;
    r.tm_sec = sec;
    r.tm_mon = -1;  // ignored, like tm_mday and tm_wday
    r.tm_mday = -1;
    r.tm_wday = -1;
    return zel::_isindst(&r);
}

int inWindow(const civil::Moment& m) {
    return inWindow(m.year, civil::dayOfYear(m.year, m.mon, m.mday), m.hour, m.min, m.sec);
}

// The window with the default bias: from 02:00:00 on the start day to 01:00:00 on the end day.
void expectWindow(int year, int marchDay, int octoberDay) {
    SCOPED_TRACE(year);
    const int start = civil::dayOfYear(year, 3, marchDay);
    const int end = civil::dayOfYear(year, 10, octoberDay);
    EXPECT_EQ(inWindow(year, start - 1, 23, 59, 59), 0);
    EXPECT_EQ(inWindow(year, start, 1, 59, 59), 0);
    EXPECT_EQ(inWindow(year, start, 2, 0, 0), 1);
    EXPECT_EQ(inWindow(year, start + 1, 0, 0, 0), 1);
    EXPECT_EQ(inWindow(year, end - 1, 23, 59, 59), 1);
    EXPECT_EQ(inWindow(year, end, 0, 59, 59), 1);
    EXPECT_EQ(inWindow(year, end, 1, 0, 0), 0);
    EXPECT_EQ(inWindow(year, end + 1, 0, 0, 0), 0);
}

using WindowTest = ZoneTest;

TEST_F(WindowTest, RunsFromTheLastSundayOfMarchToTheLastSundayOfOctober) {
    struct Window {
        int year;
        int marchDay;
        int octoberDay;
    };
    const Window kWindows[] = {
        {1970, 29, 25}, {1999, 28, 31}, {2000, 26, 29},
        {2010, 28, 31}, {2012, 25, 28}, {2024, 31, 27},
    };
    for (const Window& w : kWindows) expectWindow(w.year, w.marchDay, w.octoberDay);
}

int lastSunday(int year, int mon) {
    int day = civil::monthLength(year, mon);
    while (civil::weekday({year, mon, day, 0, 0, 0}) != 0) --day;
    return day;
}

TEST_F(WindowTest, FollowsTheSystemCalendarInEveryYear) {
    for (int year = 1970; year <= 2106; ++year) {
        expectWindow(year, lastSunday(year, 3), lastSunday(year, 10));
    }
}

TEST_F(WindowTest, EndMovesWithTheBias) {
    struct BiasCase {
        std::int32_t dstbias;
        civil::Moment lastInside;  // local standard time
        civil::Moment firstOutside;
    };
    const BiasCase kCases[] = {
        {-3600, {2010, 10, 31, 0, 59, 59}, {2010, 10, 31, 1, 0, 0}},
        {-7200, {2010, 10, 30, 23, 59, 59}, {2010, 10, 31, 0, 0, 0}},
        {-7201, {2010, 10, 30, 23, 59, 58}, {2010, 10, 30, 23, 59, 59}},  // Saturday before
        {79200, {2010, 10, 31, 23, 59, 59}, {2010, 11, 1, 0, 0, 0}},      // Monday after
        {0, {2010, 10, 31, 1, 59, 59}, {2010, 10, 31, 2, 0, 0}},
    };
    for (const BiasCase& c : kCases) {
        SCOPED_TRACE(c.dstbias);
        use(18000, 1, c.dstbias);
        EXPECT_EQ(inWindow(c.lastInside), 1);
        EXPECT_EQ(inWindow(c.firstOutside), 0);
        // The start does not depend on the bias.
        EXPECT_EQ(inWindow({2010, 3, 28, 1, 59, 59}), 0);
        EXPECT_EQ(inWindow({2010, 3, 28, 2, 0, 0}), 1);
    }
}

TEST_F(WindowTest, IsComputedOncePerYear) {
    const int end2010 = civil::dayOfYear(2010, 10, 31);
    ASSERT_EQ(inWindow(2010, end2010, 0, 30, 0), 1);

    // Neither a new bias nor a test while the rule is off recomputes the cached year.
    zel::_dstbias = -7200;
    zel::_daylight = 0;
    EXPECT_EQ(inWindow(2011, 200, 12, 0, 0), 0);
    zel::_daylight = 1;
    EXPECT_EQ(inWindow(2010, end2010, 0, 30, 0), 1);

    // Another year does, and so does coming back.
    EXPECT_EQ(inWindow(2011, civil::dayOfYear(2011, 10, 30), 0, 30, 0), 0);
    EXPECT_EQ(inWindow(2010, end2010, 0, 30, 0), 0);
}

struct LocalCase {
    std::int32_t timezone;
    std::uint32_t count;
    civil::Moment local;
    int isdst;
};

const LocalCase kLocalCases[] = {
    // Transitions of 2010 in UTC-05:00.
    {18000, 1269759599, {2010, 3, 28, 1, 59, 59}, 0},
    {18000, 1269759600, {2010, 3, 28, 3, 0, 0}, 1},
    {18000, 1288504799, {2010, 10, 31, 1, 59, 59}, 1},
    {18000, 1288504800, {2010, 10, 31, 1, 0, 0}, 0},
    {18000, 1000000000, {2001, 9, 8, 21, 46, 40}, 1},
    // Both sides of the bounds between the shifted count and the shifted fields.
    {18000, 0, {1969, 12, 31, 19, 0, 0}, 0},
    {18000, 259200, {1970, 1, 3, 19, 0, 0}, 0},
    {18000, 259201, {1970, 1, 3, 19, 0, 1}, 0},
    {18000, 2147224446, {2038, 1, 15, 22, 14, 6}, 0},
    {18000, 2147224447, {2038, 1, 15, 22, 14, 7}, 0},
    {18000, 2147483647, {2038, 1, 18, 22, 14, 7}, 0},
    {18000, 4294967295u, {2106, 2, 6, 1, 28, 15}, 0},
    {-3600, 82800, {1970, 1, 2, 0, 0, 0}, 0},
    {-3600, 0, {1970, 1, 1, 1, 0, 0}, 0},
    {-43200, 0, {1970, 1, 1, 12, 0, 0}, 0},
    {43200, 259200, {1970, 1, 3, 12, 0, 0}, 0},
};

using LocaltimeTest = ZoneTest;

TEST_F(LocaltimeTest, GivesLocalFields) {
    for (const LocalCase& c : kLocalCases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " zone " << c.timezone);
        use(c.timezone, 1, -3600);
        const zel::time_t count = civil::count(c.count);
        zel::tm r{};
        r.tm_isdst = 3;
        ASSERT_EQ(zel::localtime_r(&count, &r), 0);
        civil::expectRecord(r, c.local, c.isdst);
    }
}

TEST_F(LocaltimeTest, ReturnsTheSharedRecord) {
    const zel::time_t count = 1269759600;
    zel::tm* r = zel::localtime(&count);
    ASSERT_EQ(r, &zel::_tb);
    civil::expectRecord(*r, {2010, 3, 28, 3, 0, 0}, 1);
}

TEST_F(LocaltimeTest, KeepsStandardTimeWhileTheRuleIsOff) {
    use(18000, 0, -3600);
    struct {
        civil::Moment utc;
        civil::Moment local;
    } const kCases[] = {
        {{2010, 7, 1, 16, 0, 0}, {2010, 7, 1, 11, 0, 0}},
        {{1970, 1, 1, 0, 0, 0}, {1969, 12, 31, 19, 0, 0}},
        {{2040, 7, 1, 12, 0, 0}, {2040, 7, 1, 7, 0, 0}},
    };
    for (const auto& c : kCases) {
        const zel::time_t count = civil::count(civil::secondsFrom1970(c.utc));
        zel::tm r{};
        ASSERT_EQ(zel::localtime_r(&count, &r), 0);
        civil::expectRecord(r, c.local, 0);
    }
}

// Counts with the top bit set are converted by shifting the UTC fields; the date must carry into
// the month and the year both ways, by the system's leap rule.
struct CarryCase {
    std::int32_t timezone;
    civil::Moment utc;
    civil::Moment local;
    int isdst;
};

const CarryCase kCarryCases[] = {
    {-7200, {2038, 1, 31, 22, 0, 0}, {2038, 2, 1, 0, 0, 0}, 0},
    {18000, {2038, 3, 1, 3, 0, 0}, {2038, 2, 28, 22, 0, 0}, 0},
    {18000, {2040, 3, 1, 4, 59, 59}, {2040, 2, 29, 23, 59, 59}, 0},
    {-43200, {2039, 12, 31, 12, 0, 0}, {2040, 1, 1, 0, 0, 0}, 0},
    {-3600, {2099, 12, 31, 23, 30, 0}, {2100, 1, 1, 0, 30, 0}, 0},
    {3600, {2100, 1, 1, 0, 30, 0}, {2099, 12, 31, 23, 30, 0}, 0},
    {18000, {2100, 3, 1, 2, 0, 0}, {2100, 2, 29, 21, 0, 0}, 0},
    {-19800, {2100, 2, 28, 18, 30, 0}, {2100, 2, 29, 0, 0, 0}, 0},
    {-7200, {2040, 6, 30, 21, 30, 0}, {2040, 7, 1, 0, 30, 0}, 1},
    {43200, {2040, 9, 1, 10, 0, 0}, {2040, 8, 31, 23, 0, 0}, 1},
    // Daylight saving is judged on the UTC fields: 02:30 UTC on the start day counts as inside.
    {18000, {2040, 3, 25, 2, 30, 0}, {2040, 3, 24, 22, 30, 0}, 1},
};

TEST_F(LocaltimeTest, CarriesShiftedFieldsIntoMonthAndYear) {
    for (const CarryCase& c : kCarryCases) {
        const std::int64_t seconds = civil::secondsFrom1970(c.utc);
        SCOPED_TRACE(testing::Message() << "count " << seconds << " zone " << c.timezone);
        ASSERT_GE(seconds, std::int64_t{1} << 31);
        use(c.timezone, 1, -3600);
        const zel::time_t count = civil::count(seconds);
        zel::tm r{};
        ASSERT_EQ(zel::localtime_r(&count, &r), 0);
        civil::expectRecord(r, c.local, c.isdst);

        // The same moment by shifting the count, as for counts before 2038.
        const std::int32_t offset = c.timezone + (c.isdst == 1 ? -3600 : 0);
        const zel::time_t shifted = civil::count(seconds - offset);
        zel::tm byCount{};
        ASSERT_EQ(zel::gmtime_r(&shifted, &byCount), 0);
        byCount.tm_isdst = c.isdst;
        civil::expectRecord(byCount, c.local, c.isdst);
    }
}

}  // namespace
