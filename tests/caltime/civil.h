// The system's calendar computed the slow, obvious way, apart from the library: every year
// divisible by 4 is a leap year. Full years and months 1..12, as people write dates.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "caltime/time.h"

namespace civil {

struct Moment {
    int year;
    int mon;  // 1 = January
    int mday;
    int hour;
    int min;
    int sec;
};

constexpr bool isLeap(int year) { return year % 4 == 0; }

constexpr int monthLength(int year, int mon) {
    constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return mon == 2 && isLeap(year) ? 29 : kLengths[mon - 1];
}

constexpr int dayOfYear(int year, int mon, int mday) {
    int yday = mday - 1;
    for (int m = 1; m < mon; ++m) yday += monthLength(year, m);
    return yday;
}

constexpr std::int64_t daysFrom1970(int year, int mon, int mday) {
    std::int64_t days = dayOfYear(year, mon, mday);
    for (int y = 1970; y < year; ++y) days += isLeap(y) ? 366 : 365;
    for (int y = year; y < 1970; ++y) days -= isLeap(y) ? 366 : 365;
    return days;
}

constexpr std::int64_t secondsFrom1970(const Moment& m) {
    return ((daysFrom1970(m.year, m.mon, m.mday) * 24 + m.hour) * 60 + m.min) * 60 + m.sec;
}

// 1970-01-01 was a Thursday.
constexpr int weekday(const Moment& m) {
    return static_cast<int>(((daysFrom1970(m.year, m.mon, m.mday) + 4) % 7 + 7) % 7);
}

// The 32 bits of a count as the library's signed count.
inline zel::time_t count(std::int64_t seconds) {
    return static_cast<zel::time_t>(static_cast<std::uint32_t>(seconds));
}

inline zel::tm record(const Moment& m, int isdst) {
    zel::tm r{};
    r.tm_sec = m.sec;
    r.tm_min = m.min;
    r.tm_hour = m.hour;
    r.tm_mday = m.mday;
    r.tm_mon = m.mon - 1;
    r.tm_year = m.year - 1900;
    r.tm_wday = -99;  // never read by the conversions from fields
    r.tm_yday = -99;
    r.tm_isdst = isdst;
    return r;
}

// All nine fields of the record describe the moment.
inline void expectRecord(const zel::tm& r, const Moment& m, int isdst) {
    EXPECT_EQ(r.tm_year, m.year - 1900);
    EXPECT_EQ(r.tm_mon, m.mon - 1);
    EXPECT_EQ(r.tm_mday, m.mday);
    EXPECT_EQ(r.tm_hour, m.hour);
    EXPECT_EQ(r.tm_min, m.min);
    EXPECT_EQ(r.tm_sec, m.sec);
    EXPECT_EQ(r.tm_wday, weekday(m));
    EXPECT_EQ(r.tm_yday, dayOfYear(m.year, m.mon, m.mday));
    EXPECT_EQ(r.tm_isdst, isdst);
}

inline bool sameRecord(const zel::tm& a, const zel::tm& b) {
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
           a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
           a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday && a.tm_isdst == b.tm_isdst;
}

// The fields of a record, ours or the host's, from tm_year down to tm_sec, then wday, yday, isdst.
template <typename Record>
std::string show(const Record& r) {
    return testing::PrintToString(std::vector<int>{r.tm_year, r.tm_mon, r.tm_mday, r.tm_hour,
                                                   r.tm_min, r.tm_sec, r.tm_wday, r.tm_yday,
                                                   r.tm_isdst});
}

}  // namespace civil
