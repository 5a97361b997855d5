#include <cstdint>

#include "caltime/time.h"
#include "calendar.h"

namespace zel {

std::int32_t _timezone = 18000;  // UTC-05:00
std::int32_t _daylight = 1;
std::int32_t _dstbias = -3600;

namespace calendar {

WindowBias windowBias = {-1, 0};
std::int32_t windowEndFor(std::int32_t dstbias) {
    constexpr std::int32_t kMsPerSecond = 1000;
    constexpr std::int32_t kMsPerDay = kSecondsPerDay * kMsPerSecond;
    constexpr std::int32_t kTransitionMs = 2 * kSecondsPerHour * kMsPerSecond;  // 02:00
    std::int32_t ms = wrappingAdd(kTransitionMs, wrappingMul(kMsPerSecond, dstbias));
    std::int32_t dayShift = 0;
    if (ms < 0) {
        ms += kMsPerDay;
        dayShift = -1;
    } else if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        dayShift = 1;
    }
    // Daylight time lasts on the end day for the whole seconds t with 1000 t < ms.
    std::int32_t seconds = 0;
    if (ms >= kMsPerDay) {
        seconds = kSecondsPerDay;
    } else if (ms > 0) {
        seconds = static_cast<std::int32_t>(
            quotient<kMsPerSecond, kMsPerDay + kMsPerSecond>(static_cast<std::uint32_t>(ms) + 999));
    }
    return dayShift * kSecondsPerDay + seconds;
}

// The default bias's end: 02:00 - 01:00.
WindowEnd windowEnd = {-3600, 3600};

WordPair windowBounds(std::uint32_t days, std::int32_t yday, std::int32_t leap,
                      std::int32_t tmYear) {
    if (_daylight == 0) return 0;
    // The last Sunday of a month lies as many days before its last day as that day's weekday.
    const auto leapDay = static_cast<std::uint32_t>(leap);
    const std::uint32_t january1 = days - static_cast<std::uint32_t>(yday);
    const std::uint32_t marchWeekday = weekdayOf<kLastMarch31>(january1 + kMarch31 + leapDay);
    const std::uint32_t octoberWeekday = weekdayAfter(marchWeekday, kMarchToOctoberWeekdays);
    const std::uint32_t start = kMarch31 + leapDay - marchWeekday;
    const std::uint32_t end = kOctober31 + leapDay - octoberWeekday;
    constexpr auto kDay = static_cast<std::uint32_t>(kSecondsPerDay);
    constexpr auto kStartSecond = static_cast<std::uint32_t>(2 * kSecondsPerHour);  // 02:00
    const std::uint32_t length =
        (end - start) * kDay + static_cast<std::uint32_t>(windowEndOf(tmYear)) - kStartSecond;
    return pairOf((january1 + start) * kDay + kStartSecond, length);
}

std::uint32_t coldDaylightFlag(const Day& day, std::uint32_t count) {
    return daylightFlag(day, count);
}

}  // namespace calendar

int _isindst(const struct tm* record) {
    using namespace calendar;
    const std::int32_t year = record->tm_year;
    // The weekdays repeat every 28 years (7 cycles of 4 years, 1461 days each): 1 January of
    // the year falls on the weekday of 1 January of the year between 1970 and 1997 that has
    // the same remainder by 28.
    const std::int32_t sinceEpoch = wrappingSub(year, kEpochYear);
    const std::int32_t cycles = sinceEpoch >> 2;  // 4-year cycles, rounded down: >= -2^29
    // A multiple of 7 above 2^29: added to the cycles, it keeps their remainder by 7 and makes
    // them positive (0..2^31).
    constexpr std::int32_t kCyclesLift = kDaysPerWeek * (1 << 27);
    const auto cyclesMoved = static_cast<std::uint32_t>(cycles + kCyclesLift);
    const auto cycleOfWeek = static_cast<std::int32_t>(
        cyclesMoved - kDaysPerWeek * quotient<kDaysPerWeek, INT32_MAX>(cyclesMoved));
    const std::int32_t cycleYear = 4 * cycleOfWeek + (sinceEpoch & 3);
    // 1972, the third year from 1970, is the first leap year.
    const auto january1 =
        static_cast<std::uint32_t>(cycleYear * kDaysPerYear + (cycleYear + 1) / 4);
    const std::uint32_t second =
        static_cast<std::uint32_t>(record->tm_hour) * static_cast<std::uint32_t>(kSecondsPerHour) +
        static_cast<std::uint32_t>(record->tm_min) * static_cast<std::uint32_t>(kSecondsPerMinute) +
        static_cast<std::uint32_t>(record->tm_sec);
    const Day day{january1 + static_cast<std::uint32_t>(record->tm_yday),
                  static_cast<std::int32_t>(second),
                  year,
                  record->tm_yday,
                  isLeapYear(year) ? 1 : 0,
                  0};
    return static_cast<int>(
        coldDaylightFlag(day, day.days * static_cast<std::uint32_t>(kSecondsPerDay) + second));
}

}  // namespace zel
