// Arithmetic shared by the calendar units: lengths, the leap rule, wrapping sums, division by
// constants as multiplication, and the breakdown of a day count into a date. Private to
// lib/caltime.
//
// No conversion divides: the board's processor has no divide instruction, and a division by a
// constant is a multiplication by its reciprocal followed by a shift. No step branches on the
// date either, so that inputs in random order cost what ordered ones do.
#pragma once

#include <climits>
#include <cstdint>

#include "caltime/time.h"
#include "kit/quotient.h"

namespace zel::calendar {

constexpr std::int32_t kSecondsPerMinute = 60;
constexpr std::int32_t kMinutesPerHour = 60;
constexpr std::int32_t kHoursPerDay = 24;
constexpr std::int32_t kSecondsPerHour = 3600;
constexpr std::int32_t kSecondsPerDay = 86400;
constexpr std::int32_t kDaysPerWeek = 7;
constexpr std::int32_t kMonthsPerYear = 12;
constexpr std::int32_t kEpochYear = 70;  // tm_year of 1970

// 1900 is divisible by 4, so the leap rule reads the same on tm_year as on the year itself.
constexpr bool isLeapYear(std::int32_t tmYear) { return tmYear % 4 == 0; }

// Sums of counts and offsets wrap modulo 2^32 like the 32-bit counter they stand for.
constexpr std::int32_t wrappingAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

constexpr std::int32_t wrappingSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

constexpr std::int32_t wrappingMul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// --- division by a constant (quotient<D, largest> of kit/quotient.h) --------------------------

// Division rounding toward minus infinity, remainder in 0..divisor-1, for every 32-bit x: x is
// moved by 2^31 into the unsigned range, divided there, and moved back.
struct FlooredDivision {
    std::int32_t quotient;
    std::int32_t remainder;
};

template <std::uint32_t divisor>
constexpr FlooredDivision floorDivide(std::int32_t x) {
    constexpr std::uint32_t kHalf = 0x80000000u;  // 2^31
    const std::uint32_t moved = static_cast<std::uint32_t>(x) ^ kHalf;
    const std::uint32_t q = quotient<divisor>(moved);
    std::int32_t whole = static_cast<std::int32_t>(q - kHalf / divisor);
    std::int32_t rest =
        static_cast<std::int32_t>(moved - q * divisor) - static_cast<std::int32_t>(kHalf % divisor);
    if (rest < 0) {
        rest += static_cast<std::int32_t>(divisor);
        whole -= 1;
    }
    return {whole, rest};
}

// --- the date of a day count ------------------------------------------------------------------

// The largest day count that a 32-bit count reaches: 2106-02-06.
constexpr std::uint32_t kLastDay = UINT32_MAX / kSecondsPerDay;

// Years counted from March, the leap day last: the days before such a year then grow by 365.25
// a year, in 4-year cycles, and the months from March by a fixed pattern of 153 days in five
// months. Day 0 of this count is 1968-03-01, 671 days before 1970-01-01.
constexpr std::uint32_t kDaysFromMarch1968 = 671;
constexpr std::int32_t kMarch1968TmYear = 68;
constexpr std::int32_t kDaysMarchToDecember = 306;   // 1 March to 31 December
constexpr std::int32_t kDaysJanuaryToFebruary = 59;  // in a common year

// Month and day from the day of the March year, n = 0..365, by one multiplication: month (3 =
// March .. 14 = February of the next year) = (2141 n + 197913) / 2^16, and the low 16 bits,
// divided by 2141, count the days of that month. 2141 / 2^16 approximates the 5 / 153 months
// per day of the pattern.
constexpr std::uint32_t kMonthSlope = 2141;
constexpr std::uint32_t kMonthStart = 197913;

// A day, broken down as far as the daylight-saving test needs it.
struct Day {
    std::uint32_t days;     // since 1970-01-01
    std::int32_t second;    // of the day
    std::int32_t year;      // tm_year
    std::int32_t yday;      // 0 = 1 January
    std::int32_t leap;      // 1 in a leap year
    std::int32_t marchDay;  // days since 1 March of the year that contains the day's March
};

// days <= kLastDay. Always inline, also where the compiler minds size: the day then stays in
// registers, where a call would hand it over in a record on the stack.
[[gnu::always_inline]] constexpr Day dayOfDays(std::uint32_t days, std::int32_t second) {
    const std::uint32_t n = days + kDaysFromMarch1968;
    // floor((4n + 3) / 1461): the March years since 1968, 1461 days to 4 years.
    const std::uint32_t years = quotient<1461, 4 * (kLastDay + kDaysFromMarch1968) + 3>(4 * n + 3);
    const auto marchDay = static_cast<std::int32_t>(n - 365 * years - years / 4);
    // 1 from January on (marchDay 306..365), without a branch: bit 9 of marchDay + 206.
    const std::int32_t januaryOn = (marchDay + 512 - kDaysMarchToDecember) >> 9;
    const std::uint32_t calendarYears = years + static_cast<std::uint32_t>(januaryOn);
    const std::int32_t marchLeap = (years % 4 == 0) ? 1 : 0;  // 1968 + years is a leap year
    const std::int32_t yday =
        marchDay + kDaysJanuaryToFebruary + marchLeap - januaryOn * (365 + marchLeap);
    return {days,
            second,
            kMarch1968TmYear + static_cast<std::int32_t>(calendarYears),
            yday,
            (calendarYears % 4 == 0) ? 1 : 0,
            marchDay};
}

[[gnu::always_inline]] constexpr Day dayOf(std::uint32_t count) {
    const std::uint32_t days = quotient<kSecondsPerDay>(count);
    return dayOfDays(days, static_cast<std::int32_t>(count - days * kSecondsPerDay));
}

// Fills all nine fields of the record.
constexpr void fillRecord(const Day& day, struct tm* record, int isdst) {
    const auto second = static_cast<std::uint32_t>(day.second);
    const std::uint32_t hour = quotient<kSecondsPerHour, kSecondsPerDay - 1>(second);
    const std::uint32_t rest = second - hour * kSecondsPerHour;
    const std::uint32_t minute = quotient<kSecondsPerMinute, kSecondsPerHour - 1>(rest);
    const std::uint32_t month =
        (kMonthSlope * static_cast<std::uint32_t>(day.marchDay) + kMonthStart) >> 16;
    const std::uint32_t dayOfMonth = quotient<kMonthSlope, 0xFFFF>(
        (kMonthSlope * static_cast<std::uint32_t>(day.marchDay) + kMonthStart) & 0xFFFF);
    const std::uint32_t weekdayBase = day.days + 4;  // 1970-01-01 was a Thursday
    const std::uint32_t weekday =
        weekdayBase - 7 * quotient<kDaysPerWeek, kLastDay + 4>(weekdayBase);

    record->tm_sec = static_cast<int>(rest - minute * kSecondsPerMinute);
    record->tm_min = static_cast<int>(minute);
    record->tm_hour = static_cast<int>(hour);
    record->tm_mday = static_cast<int>(dayOfMonth) + 1;
    record->tm_mon =
        static_cast<int>(month > 12 ? month - 13 : month - 1);  // March year to January
    record->tm_year = day.year;
    record->tm_wday = static_cast<int>(weekday);
    record->tm_yday = day.yday;
    record->tm_isdst = isdst;
}

// --- daylight saving --------------------------------------------------------------------------

// The end of the window depends on _dstbias as it was when a year was first tested after
// another: the bias is kept with the year, and the end it gives is computed again only when
// that bias changes.
struct WindowBias {
    std::int32_t year;     // tm_year last tested, -1 before the first
    std::int32_t dstbias;  // _dstbias when that year was first tested
};
extern WindowBias windowBias;

// The end of the window in seconds from the start of the last Sunday of October: 02:00 plus
// the bias, moved by at most one day, in whole seconds (tzset.cpp).
[[gnu::cold, gnu::noinline]] std::int32_t windowEndFor(std::int32_t dstbias);

struct WindowEnd {
    std::int32_t dstbias;
    std::int32_t offset;  // windowEndFor(dstbias)
};
extern WindowEnd windowEnd;

inline std::int32_t windowEndOf(std::int32_t tmYear) {
    if (tmYear != windowBias.year) windowBias = {tmYear, _dstbias};
    if (windowBias.dstbias != windowEnd.dstbias) {
        windowEnd = {windowBias.dstbias, windowEndFor(windowBias.dstbias)};
    }
    return windowEnd.offset;
}

// The daylight-saving window of a day's year, in local standard counts: from 02:00 on the last
// Sunday of March to 02:00 + _dstbias on the last Sunday of October. Empty while _daylight is
// 0, and then the window end is not touched.
struct Window {
    std::uint32_t start;
    std::uint32_t length;

    // 1 when the count of a moment of the year lies in the window, else 0, by arithmetic: a
    // comparison would become a branch that random inputs keep the processor from predicting.
    // count - start < length is the sign of the wider difference.
    constexpr std::uint32_t holds(std::uint32_t count) const {
        return static_cast<std::uint32_t>((std::uint64_t{count - start} - std::uint64_t{length}) >>
                                          63);
    }
};

// The window's start in the low word, its length in the high one: two registers (tzset.cpp).
[[gnu::noinline]] std::uint64_t windowBounds(std::uint32_t days, std::int32_t yday,
                                             std::int32_t leap, std::int32_t tmYear);

inline Window windowOf(const Day& day) {
    const std::uint64_t bounds = windowBounds(day.days, day.yday, day.leap, day.year);
    return {static_cast<std::uint32_t>(bounds), static_cast<std::uint32_t>(bounds >> 32)};
}

// 1 when count, the local standard count of the day, lies in the window of its year, else 0.
inline std::uint32_t daylightFlag(const Day& day, std::uint32_t count) {
    return windowOf(day).holds(count);
}

inline bool inDaylightWindow(const Day& day, std::uint32_t count) {
    return daylightFlag(day, count) != 0;
}

// The same, out of line, for the paths that seldom run: one copy of the code serves them all.
[[gnu::cold, gnu::noinline]] Day coldDayOf(std::uint32_t count);  // gmtime.cpp
[[gnu::cold, gnu::noinline]] std::uint32_t coldDaylightFlag(const Day& day,
                                                            std::uint32_t count);  // tzset.cpp

}  // namespace zel::calendar
