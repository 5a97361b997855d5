#include <cstdint>

#include "caltime/time.h"
#include "calendar.h"

namespace zel {

const std::int32_t _days[13] = {-1, 30, 58, 89, 119, 150, 180, 211, 242, 272, 303, 333, 364};
const std::int32_t _lpdays[13] = {-1, 30, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

struct tm _tb;

namespace {
constexpr std::uint32_t kSecondsPerDay = 86400;
constexpr std::uint32_t kSecondsPerYear = 365 * kSecondsPerDay;
constexpr std::uint32_t kSecondsPerLeapYear = 366 * kSecondsPerDay;
// 1970, 1971, 1972 (leap), 1973: every cycle from the epoch starts two years before a leap year.
constexpr std::uint32_t kSecondsPerCycle = 3 * kSecondsPerYear + kSecondsPerLeapYear;
constexpr std::uint32_t kSecondsPerHour = 3600;
constexpr std::uint32_t kSecondsPerMinute = 60;
constexpr std::uint32_t kDaysPerWeek = 7;
constexpr std::uint32_t kEpochWeekday = 4;  // 1970-01-01 was a Thursday
}  // namespace

int gmtime_r(const time_t* timer, struct tm* result) {
    if (result == nullptr) return -1;
    // Read once: the count may lie inside the record.
    const auto count = static_cast<std::uint32_t>(*timer);

    const std::uint32_t cycles = count / kSecondsPerCycle;
    std::uint32_t rest = count - cycles * kSecondsPerCycle;
    std::uint32_t year = calendar::kEpochYear + 4 * cycles;
    if (rest >= kSecondsPerYear) {
        rest -= kSecondsPerYear;
        year += 1;
        if (rest >= kSecondsPerYear) {
            rest -= kSecondsPerYear;
            year += 1;
            if (rest >= kSecondsPerLeapYear) {
                rest -= kSecondsPerLeapYear;
                year += 1;
            }
        }
    }

    const std::uint32_t yday = rest / kSecondsPerDay;
    const std::uint32_t second = rest - yday * kSecondsPerDay;
    const std::int32_t* ends = calendar::monthEnds(static_cast<std::int32_t>(year));
    const auto dayOfYear = static_cast<std::int32_t>(yday);
    std::int32_t month = 1;
    while (ends[month] < dayOfYear) ++month;
    month -= 1;

    const std::uint32_t hour = second / kSecondsPerHour;
    const std::uint32_t minute = (second - hour * kSecondsPerHour) / kSecondsPerMinute;

    result->tm_sec = static_cast<int>(second - hour * kSecondsPerHour - minute * kSecondsPerMinute);
    result->tm_min = static_cast<int>(minute);
    result->tm_hour = static_cast<int>(hour);
    result->tm_mday = dayOfYear - ends[month];
    result->tm_mon = month;
    result->tm_year = static_cast<int>(year);
    result->tm_wday = static_cast<int>((count / kSecondsPerDay + kEpochWeekday) % kDaysPerWeek);
    result->tm_yday = dayOfYear;
    result->tm_isdst = 0;
    return 0;
}

struct tm* gmtime(const time_t* timer) {
    gmtime_r(timer, &_tb);
    return &_tb;
}

}  // namespace zel
