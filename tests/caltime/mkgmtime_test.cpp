/*
 * Drives the conversion from UTC fields to a signed 32-bit count with tables of raw field values.
 * Accepted rows go through recordOf to _mkgmtime, and both the count and the rewritten record are
 * compared with the calendar of civil.h. Refused rows run through mktime as well, and there the
 * record and the shared _tb are compared byte for byte.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "caltime/time.h"
#include "civil.h"

namespace {

// Fields as the caller writes them, before normalisation.
struct Fields {
    int year;  // tm_year
    // Counted from 0 and free to leave 0..11, whereas civil::Moment counts from 1: 12 with tm_year
    // 100 means January 2001.
    int mon;   // tm_mon
    int mday;
    int hour;
    int min;
    int sec;
};

zel::tm recordOf(const Fields& f) {
    zel::tm r{};
    r.tm_year = f.year;
    r.tm_mon = f.mon;
    r.tm_mday = f.mday;
    r.tm_hour = f.hour;
    r.tm_min = f.min;
    r.tm_sec = f.sec;
    r.tm_wday = 9;  // never read
    r.tm_yday = 999;
    // A value no conversion gives, so a successful call has to overwrite it with 0 and a failed
    // one has to leave it.
    r.tm_isdst = 5;
    return r;
}

struct NormaliseCase {
    Fields in;
    civil::Moment out;
};

// Months are reduced by floor division: -13 in tm_year 100 is -2 years and month 11, hence
// December 1998. Days and smaller units carry through the count instead, so day 0 of March is the
// last of February.
const NormaliseCase kNormaliseCases[] = {
    {{70, 0, 1, 0, 0, 0}, {1970, 1, 1, 0, 0, 0}},
    {{100, 12, 1, 0, 0, 0}, {2001, 1, 1, 0, 0, 0}},
    {{100, -1, 1, 0, 0, 0}, {1999, 12, 1, 0, 0, 0}},
    {{100, -13, 1, 0, 0, 0}, {1998, 12, 1, 0, 0, 0}},
    {{100, 25, 1, 0, 0, 0}, {2002, 2, 1, 0, 0, 0}},
    {{101, 1, 29, 0, 0, 0}, {2001, 3, 1, 0, 0, 0}},
    {{101, 2, 0, 0, 0, 0}, {2001, 2, 28, 0, 0, 0}},
    {{101, 2, 1, -1, 0, 0}, {2001, 2, 28, 23, 0, 0}},
    {{104, 2, 0, 0, 0, 0}, {2004, 2, 29, 0, 0, 0}},  // leap day only with a leap year
    {{69, 11, 32, 0, 0, 0}, {1970, 1, 1, 0, 0, 0}},
    {{70, 0, 1, 0, 0, 86400}, {1970, 1, 2, 0, 0, 0}},
    {{70, 0, 1, 0, 1440, -1}, {1970, 1, 1, 23, 59, 59}},
    {{138, 0, 19, 3, 14, 7}, {2038, 1, 19, 3, 14, 7}},  // the largest count
    {{139, -12, 19, 3, 14, 7}, {2038, 1, 19, 3, 14, 7}},
    {{69, 0, 1, 0, 0, 2147483647}, {2037, 1, 19, 3, 14, 7}},
};

TEST(MkgmtimeTest, NormalisesFieldsAndRewritesTheRecord) {
    for (const NormaliseCase& c : kNormaliseCases) {
        SCOPED_TRACE(testing::Message() << "tm_year " << c.in.year << " tm_mon " << c.in.mon
                                        << " tm_mday " << c.in.mday);
        zel::tm r = recordOf(c.in);
        EXPECT_EQ(zel::_mkgmtime(&r), civil::count(civil::secondsFrom1970(c.out)));
        civil::expectRecord(r, c.out, 0);
    }
}

TEST(MkgmtimeTest, GivesCountsBefore1970AsNegativeCounts) {
    // This moment's count equals the failure value, so only the rewritten record shows that the
    // call succeeded.
    zel::tm r = recordOf({69, 11, 31, 23, 59, 59});
    EXPECT_EQ(zel::_mkgmtime(&r), -1);
    // The record reads the same 32 bits as gmtime does.
    civil::expectRecord(r, {2106, 2, 6, 6, 28, 15}, 0);

    r = recordOf({69, 0, 1, 0, 0, 0});
    EXPECT_EQ(zel::_mkgmtime(&r), -31536000);
}

struct FailureCase {
    Fields in;
    int monAfter;  // tm_mon once the call has failed
};

// The extreme months follow from the floor remainder: INT_MIN is 12 * -178956971 + 4, and INT_MAX
// is 12 * 178956970 + 7.
const FailureCase kFailureCases[] = {
    {{138, 0, 19, 3, 14, 8}, 0},  // one second past the largest count
    {{139, 0, 1, 0, 0, 0}, 0},
    {{68, 11, 31, 23, 59, 59}, 11},
    {{140, 0, 1, 0, 0, 0}, 0},
    {{68, 12, 1, 0, 0, 0}, 12},  // the year is tested before the month is reduced
    {{139, 12, 1, 0, 0, 0}, 0},  // reduced month stays written
    {{69, -1, 1, 0, 0, 0}, 11},
    {{138, 12, 1, 0, 0, 0}, 0},  // valid year once reduced, but past 2038
    {{100, INT_MIN, 1, 0, 0, 0}, 4},
    {{100, INT_MAX, 1, 0, 0, 0}, 7},
    {{100, 0, INT_MAX, 0, 0, 0}, 0},
    {{100, 0, 1, INT_MIN, 0, 0}, 0},
    {{100, 0, 1, 0, INT_MAX, 0}, 0},
    {{69, 0, 1, 0, 0, INT_MIN}, 0},
    {{70, 0, 2, 0, 0, INT_MAX}, 0},
};

// Both conversions share these steps; mktime adds only what follows them.
using Convert = zel::time_t (*)(zel::tm*);
const Convert kConversions[] = {zel::_mkgmtime, zel::mktime};

TEST(MkgmtimeTest, FailsAndLeavesTheRecordButAReducedMonth) {
    for (Convert convert : kConversions) {
        for (const FailureCase& c : kFailureCases) {
            SCOPED_TRACE(testing::Message() << "tm_year " << c.in.year << " tm_mon " << c.in.mon
                                            << " tm_mday " << c.in.mday << " tm_hour " << c.in.hour
                                            << " tm_min " << c.in.min << " tm_sec " << c.in.sec);
            zel::tm r = recordOf(c.in);
            // Copied before the call, so the comparison also covers the weekday, year day and
            // daylight flag.
            zel::tm expected = r;
            expected.tm_mon = c.monAfter;
            const zel::tm tbBefore = zel::_tb;
            EXPECT_EQ(convert(&r), -1);
            EXPECT_EQ(std::memcmp(&r, &expected, sizeof r), 0);
            EXPECT_EQ(std::memcmp(&zel::_tb, &tbBefore, sizeof tbBefore), 0);
        }
    }
}

TEST(MkgmtimeTest, AcceptsTheSharedRecordAsInput) {
    // Input and shared record are one object here, so its fields must be read before anything
    // overwrites them.
    zel::_tb = recordOf({101, 1, 29, 0, 0, 0});
    EXPECT_EQ(zel::_mkgmtime(&zel::_tb), 983404800);
    civil::expectRecord(zel::_tb, {2001, 3, 1, 0, 0, 0}, 0);
}

}  // namespace
