#include <gtest/gtest.h>

#include <cstdint>

#include "caltime/time.h"
#include "civil.h"
#include "zone_fixture.h"

namespace {

struct MktimeCase {
    std::int32_t daylight;
    std::int32_t dstbias;
    civil::Moment local;
    int isdst;
    std::int64_t count;  // as the 32 bits read unsigned
    civil::Moment normalised;
    int isdstAfter;
};

const MktimeCase kMktimeCases[] = {
    // Summer: -1 finds daylight time, 0 reads standard time, 1 reads daylight time.
    {1, -3600, {2010, 7, 1, 12, 0, 0}, -1, 1278000000, {2010, 7, 1, 12, 0, 0}, 1},
    {1, -3600, {2010, 7, 1, 12, 0, 0}, 0, 1278003600, {2010, 7, 1, 13, 0, 0}, 1},
    {1, -3600, {2010, 7, 1, 12, 0, 0}, 1, 1278000000, {2010, 7, 1, 12, 0, 0}, 1},
    {1, -3600, {2010, 6, 31, 12, 0, 0}, -1, 1278000000, {2010, 7, 1, 12, 0, 0}, 1},
    {1, -7200, {2010, 7, 1, 12, 0, 0}, -1, 1277996400, {2010, 7, 1, 12, 0, 0}, 1},
    // Winter: 1 still reads daylight time.
    {1, -3600, {2010, 1, 1, 12, 0, 0}, -1, 1262365200, {2010, 1, 1, 12, 0, 0}, 0},
    {1, -3600, {2010, 1, 1, 12, 0, 0}, 0, 1262365200, {2010, 1, 1, 12, 0, 0}, 0},
    {1, -3600, {2010, 1, 1, 12, 0, 0}, 1, 1262361600, {2010, 1, 1, 11, 0, 0}, 0},
    // Spring gap: the skipped hour comes out an hour earlier, in standard time.
    {1, -3600, {2010, 3, 28, 1, 59, 59}, -1, 1269759599, {2010, 3, 28, 1, 59, 59}, 0},
    {1, -3600, {2010, 3, 28, 2, 30, 0}, -1, 1269757800, {2010, 3, 28, 1, 30, 0}, 0},
    {1, -3600, {2010, 3, 28, 3, 0, 0}, -1, 1269759600, {2010, 3, 28, 3, 0, 0}, 1},
    // Autumn overlap: the repeated hour is standard time unless asked for daylight time.
    {1, -3600, {2010, 10, 31, 0, 59, 59}, -1, 1288501199, {2010, 10, 31, 0, 59, 59}, 1},
    {1, -3600, {2010, 10, 31, 1, 30, 0}, -1, 1288506600, {2010, 10, 31, 1, 30, 0}, 0},
    {1, -3600, {2010, 10, 31, 1, 30, 0}, 1, 1288503000, {2010, 10, 31, 1, 30, 0}, 1},
    // Ends of the range.
    {1, -3600, {1970, 1, 1, 0, 0, 0}, -1, 18000, {1970, 1, 1, 0, 0, 0}, 0},
    {1, -3600, {1969, 12, 31, 19, 0, 0}, -1, 0, {1969, 12, 31, 19, 0, 0}, 0},
    {1, -3600, {2038, 1, 18, 22, 14, 7}, -1, 2147483647, {2038, 1, 18, 22, 14, 7}, 0},
    {1, -3600, {2038, 1, 18, 22, 14, 8}, -1, 2147483648, {2038, 1, 18, 22, 14, 8}, 0},
    // Rule off: only a positive tm_isdst moves the clock.
    {0, -3600, {2010, 7, 1, 12, 0, 0}, -1, 1278003600, {2010, 7, 1, 12, 0, 0}, 0},
    {0, -3600, {2010, 7, 1, 12, 0, 0}, 0, 1278003600, {2010, 7, 1, 12, 0, 0}, 0},
    {0, -3600, {2010, 7, 1, 12, 0, 0}, 1, 1278000000, {2010, 7, 1, 11, 0, 0}, 0},
};

using MktimeTest = ZoneTest;

TEST_F(MktimeTest, ReadsLocalFields) {
    for (const MktimeCase& c : kMktimeCases) {
        SCOPED_TRACE(testing::Message()
                     << c.local.year << "-" << c.local.mon << "-" << c.local.mday << " "
                     << c.local.hour << ":" << c.local.min << ":" << c.local.sec << " isdst "
                     << c.isdst << " daylight " << c.daylight << " bias " << c.dstbias);
        use(18000, c.daylight, c.dstbias);
        zel::tm r = civil::record(c.local, c.isdst);
        EXPECT_EQ(zel::mktime(&r), civil::count(c.count));
        civil::expectRecord(r, c.normalised, c.isdstAfter);
    }
}

TEST_F(MktimeTest, TurnsLocaltimeBackIntoItsCount) {
    // Both hours of the autumn overlap and both sides of the spring gap.
    const zel::time_t kCounts[] = {1269759599, 1269759600, 1288503000, 1288506600, 1000000000};
    for (zel::time_t count : kCounts) {
        SCOPED_TRACE(count);
        zel::tm r{};
        ASSERT_EQ(zel::localtime_r(&count, &r), 0);
        EXPECT_EQ(zel::mktime(&r), count);
        // Straight from the shared record, which mktime overwrites on its way.
        EXPECT_EQ(zel::mktime(zel::localtime(&count)), count);
    }
}

TEST_F(MktimeTest, ReadsTheCallersDaylightFlagBeforeReusingTheSharedRecord) {
    zel::_tb = civil::record({2010, 7, 1, 12, 0, 0}, 0);
    EXPECT_EQ(zel::mktime(&zel::_tb), 1278003600);
    civil::expectRecord(zel::_tb, {2010, 7, 1, 13, 0, 0}, 1);

    zel::_tb = civil::record({2010, 1, 1, 12, 0, 0}, 1);
    EXPECT_EQ(zel::mktime(&zel::_tb), 1262361600);
    civil::expectRecord(zel::_tb, {2010, 1, 1, 11, 0, 0}, 0);
}

}  // namespace

namespace {

// Fields just outside their usual ranges take the general route; they must land where the
// same moment written the usual way does, with the same record.
TEST_F(MktimeTest, UnusualFieldsAgreeWithTheirUsualSpelling) {
    struct Spelling {
        civil::Moment odd;
        civil::Moment usual;
    };
    const Spelling kSpellings[] = {
        {{2001, 2, 29, 12, 0, 0}, {2001, 3, 1, 12, 0, 0}},    // no leap day in 2001
        {{2004, 2, 30, 12, 0, 0}, {2004, 3, 1, 12, 0, 0}},    // one past the leap day
        {{2010, 7, 1, 24, 0, 0}, {2010, 7, 2, 0, 0, 0}},      // hour 24
        {{2010, 12, 31, 23, 59, 60}, {2011, 1, 1, 0, 0, 0}},  // second 60 at the year end
        {{2010, 3, 0, 12, 0, 0}, {2010, 2, 28, 12, 0, 0}},    // day 0
        {{2010, 10, 31, 0, 60, 0}, {2010, 10, 31, 1, 0, 0}},  // into the repeated hour
        {{2010, 3, 28, 1, 60, 0}, {2010, 3, 28, 2, 0, 0}},    // into the skipped hour
    };
    for (int isdst : {-1, 0, 1}) {
        for (const Spelling& s : kSpellings) {
            SCOPED_TRACE(testing::Message()
                         << s.usual.year << "-" << s.usual.mon << "-" << s.usual.mday << " "
                         << s.usual.hour << ":" << s.usual.min << " isdst " << isdst);
            zel::tm odd = civil::record(s.odd, isdst);
            zel::tm usual = civil::record(s.usual, isdst);
            EXPECT_EQ(zel::mktime(&odd), zel::mktime(&usual));
            EXPECT_TRUE(civil::sameRecord(odd, usual))
                << civil::show(odd) << " " << civil::show(usual);
        }
    }
}

}  // namespace
