// Arithmetic shared by the calendar units: lengths, the leap rule, wrapping sums, division by
// constants as multiplication, and the breakdown of a day count into a date. Private to
// lib/caltime.
//
// No conversion divides: the board's processor has no divide instruction, and a division by a
// constant is a multiplication by its reciprocal followed by a shift. No step branches on the
// date either, so that inputs in random order cost what ordered ones do. Each step's derivation
// is in docs/calendar.md ("How the conversions compute").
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
constexpr std::int32_t kDaysPerYear = 365;  // a common year
constexpr std::int32_t kDaysPer4Years = 4 * kDaysPerYear + 1;
constexpr std::int32_t kEpochYear = 70;     // tm_year of 1970
constexpr std::uint32_t kEpochWeekday = 4;  // 1970-01-01 was a Thursday

// 1900 is divisible by 4, so the leap rule reads the same on tm_year as on the year itself.
constexpr bool isLeapYear(std::int32_t tmYear) { return tmYear % 4 == 0; }

// Leap years from 1901 to the year before tmYear, for tmYear >= 1: the arithmetic shift is the
// floored division by 4.
constexpr std::int32_t leapYearsSince1900Before(std::int32_t tmYear) { return (tmYear - 1) >> 2; }
constexpr std::int32_t kLeapYearsSince1900Before1970 = leapYearsSince1900Before(kEpochYear);

// Days from 1970-01-01 to 1 January of tmYear (negative before 1970), for tmYear >= 1.
constexpr std::int32_t daysBeforeYear(std::int32_t tmYear) {
    return (tmYear - kEpochYear) * kDaysPerYear + leapYearsSince1900Before(tmYear) -
           kLeapYearsSince1900Before1970;
}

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

// --- choices without a branch ---------------------------------------------------------------
//
// A comparison that decides a value becomes a branch, which inputs in random order keep the
// processor from predicting; these give the same results by arithmetic.

// value when flag is 1, 0 when flag is 0: 0 - flag is all ones or all zeros.
constexpr std::uint32_t onlyIf(std::uint32_t flag, std::uint32_t value) {
    return value & (0u - flag);
}

// 1 when a < b, else 0: the sign bit of a - b taken in 64 bits, where it cannot wrap.
constexpr std::uint32_t isBelow(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint32_t>((std::uint64_t{a} - std::uint64_t{b}) >> 63);
}

// --- two results in the two result registers -------------------------------------------------
//
// The board's calling convention hands a structure of two words back through memory, but a
// 64-bit scalar in r0 and r1: a function that answers two words answers them as one WordPair.
using WordPair = std::uint64_t;

constexpr WordPair pairOf(std::uint32_t low, std::uint32_t high) {
    return (WordPair{high} << 32) | low;
}
constexpr std::uint32_t lowWordOf(WordPair pair) { return static_cast<std::uint32_t>(pair); }
constexpr std::uint32_t highWordOf(WordPair pair) { return static_cast<std::uint32_t>(pair >> 32); }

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

// The weekday of a day count, 0 = Sunday, for days up to `largest`.
template <std::uint32_t largest = kLastDay>
constexpr std::uint32_t weekdayOf(std::uint32_t days) {
    const std::uint32_t sinceSunday = days + kEpochWeekday;
    return sinceSunday -
           kDaysPerWeek * quotient<kDaysPerWeek, largest + kEpochWeekday>(sinceSunday);
}

// Years counted from March, the leap day last (docs/calendar.md): day 0 of this count is
// 1968-03-01, 671 days before 1970-01-01. marchDay counts the days since 1 March of the year
// that holds the day's March.
constexpr std::uint32_t kDaysFromMarch1968 = 671;
constexpr std::int32_t kMarch1968TmYear = 68;
constexpr std::int32_t kDaysMarchToDecember = 306;   // 1 March to 31 December
constexpr std::int32_t kDaysJanuaryToFebruary = 59;  // in a common year

// March years since 1968 of the day n of the March count: floor((4n + 3) / 1461).
constexpr std::uint32_t kLastMarchDay = kLastDay + kDaysFromMarch1968;
constexpr std::uint32_t marchYearsOf(std::uint32_t n) {
    return quotient<kDaysPer4Years, 4 * kLastMarchDay + 3>(4 * n + 3);
}

// The day of its March year of the day n of the March count, the March years before it given:
// 365 days each and a leap day every fourth, the first one in the fourth year.
constexpr std::int32_t marchDayOfCount(std::uint32_t n, std::uint32_t years) {
    return static_cast<std::int32_t>(n - kDaysPerYear * years - years / 4);
}

// 1 from 1 January on (marchDay 306..365), else 0: marchDay + 206 reaches 512, bit 9, exactly
// from day 306 on, and stays below 1024.
constexpr std::int32_t kJanuaryBit = 9;
constexpr std::int32_t isFromJanuary(std::int32_t marchDay) {
    return (marchDay + (1 << kJanuaryBit) - kDaysMarchToDecember) >> kJanuaryBit;
}

// The day of the calendar year from the day of the March year, and back. marchLeap is 1 when
// the year of the March year's March is a leap year (its days from March on lie one further
// into their calendar year), leap 1 when the day's own calendar year is.
constexpr std::int32_t yearDayOf(std::int32_t marchDay, std::int32_t marchLeap) {
    return marchDay + kDaysJanuaryToFebruary + marchLeap -
           isFromJanuary(marchDay) * (kDaysPerYear + marchLeap);
}
constexpr std::int32_t marchDayOf(std::int32_t yday, std::int32_t month, std::int32_t leap) {
    return month >= 2 ? yday - kDaysJanuaryToFebruary - leap : yday + kDaysMarchToDecember;
}

// Month and day from the day of the March year, marchDay = 0..365, by one multiplication:
// month = (2141 marchDay + 197913) / 2^16, and the low 16 bits, divided by 2141, count the days
// of that month. 2141 / 2^16 is a day of 5 / 153 months in 16-bit fixed point.
constexpr std::uint32_t kMonthSlope = 2141;
constexpr std::uint32_t kMonthStart = 197913;
constexpr int kMonthShift = 16;

struct MarchMonth {
    std::uint32_t month;       // 3 = March .. 14 = February of the next year
    std::uint32_t dayOfMonth;  // 0 = the first
};

constexpr MarchMonth marchMonthOf(std::int32_t marchDay) {
    const std::uint32_t scaled = kMonthSlope * static_cast<std::uint32_t>(marchDay) + kMonthStart;
    constexpr std::uint32_t kLowBits = (1u << kMonthShift) - 1;
    return {scaled >> kMonthShift, quotient<kMonthSlope, kLowBits>(scaled & kLowBits)};
}

// tm_mon (0 = January) of a month of the March year: 13 and 14 are the next year's January and
// February.
constexpr std::uint32_t tmMonOf(std::uint32_t marchMonth) {
    constexpr auto kMonths = static_cast<std::uint32_t>(kMonthsPerYear);
    return marchMonth > kMonths ? marchMonth - (kMonths + 1) : marchMonth - 1;
}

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
    const std::uint32_t years = marchYearsOf(n);
    const std::int32_t marchDay = marchDayOfCount(n, years);
    const std::uint32_t calendarYears = years + static_cast<std::uint32_t>(isFromJanuary(marchDay));
    const std::int32_t marchLeap = (years % 4 == 0) ? 1 : 0;  // 1968 + years is a leap year
    const std::int32_t yday = yearDayOf(marchDay, marchLeap);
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
    const MarchMonth month = marchMonthOf(day.marchDay);
    const std::uint32_t weekday = weekdayOf(day.days);

    record->tm_sec = static_cast<int>(rest - minute * kSecondsPerMinute);
    record->tm_min = static_cast<int>(minute);
    record->tm_hour = static_cast<int>(hour);
    record->tm_mday = static_cast<int>(month.dayOfMonth) + 1;
    record->tm_mon = static_cast<int>(tmMonOf(month.month));
    record->tm_year = day.year;
    record->tm_wday = static_cast<int>(weekday);
    record->tm_yday = day.yday;
    record->tm_isdst = isdst;
}

// --- the ranges of the conversions -------------------------------------------------------------

// Between these bounds a zone within three days of UTC keeps the local count inside 1970 to
// 2038-01-19 03:14:07, so localtime_r can shift the count itself.
constexpr std::int32_t kMainPathReach = 3 * kSecondsPerDay;
constexpr std::int32_t kMainPathFirst = kMainPathReach;  // three days after the epoch
constexpr std::int32_t kMainPathEnd = INT32_MAX - kMainPathReach;

constexpr bool onMainPath(time_t count) { return count > kMainPathFirst && count < kMainPathEnd; }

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

    // 1 when the count of a moment of the year lies in the window, else 0.
    constexpr std::uint32_t holds(std::uint32_t count) const {
        return isBelow(count - start, length);
    }
};

// The window's ends lie on the last Sundays of March and October: each as many days before the
// month's last day as that day's weekday. The last days, as days of a common year (a leap year
// adds 1 to both):
constexpr std::uint32_t kMarch31 = 89;
constexpr std::uint32_t kOctober31 = 303;
// 214 days, 30 weeks and 4 days, lie between the two: 31 October falls 4 weekdays later.
constexpr std::uint32_t kMarchToOctoberWeekdays = (kOctober31 - kMarch31) % kDaysPerWeek;
// The largest day count of a 31 March that a window is computed for.
constexpr std::uint32_t kLastMarch31 = kLastDay + kMarch31 + 1;

// The weekday that lies `later` weekdays (0..6) after a weekday.
constexpr std::uint32_t weekdayAfter(std::uint32_t weekday, std::uint32_t later) {
    return weekday >= kDaysPerWeek - later ? weekday - (kDaysPerWeek - later) : weekday + later;
}

// The window's start in the low word, its length in the high one (tzset.cpp).
[[gnu::noinline]] WordPair windowBounds(std::uint32_t days, std::int32_t yday, std::int32_t leap,
                                        std::int32_t tmYear);

inline Window windowOf(const Day& day) {
    const WordPair bounds = windowBounds(day.days, day.yday, day.leap, day.year);
    return {lowWordOf(bounds), highWordOf(bounds)};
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
