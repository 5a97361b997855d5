#include <cstdint>

#include "caltime/time.h"
#include "calendar.h"

namespace zel {

std::int32_t _timezone = 18000;  // UTC-05:00
std::int32_t _daylight = 1;
std::int32_t _dstbias = -3600;

namespace {
struct DstTransition {
    std::int32_t year;  // tm_year the record was computed for, -1 before the first
    std::int32_t yday;
    std::int32_t ms;  // time of day in milliseconds, local standard time
};

constexpr std::int32_t kMsPerSecond = 1000;
constexpr std::int32_t kMsPerDay = calendar::kSecondsPerDay * kMsPerSecond;
constexpr std::int32_t kTransitionMs = 2 * calendar::kSecondsPerHour * kMsPerSecond;  // 02:00
constexpr std::int32_t kMarch = 2;
constexpr std::int32_t kOctober = 9;

DstTransition dststart = {-1, 0, 0};
DstTransition dstend = {-1, 0, 0};

// Day of the year of the last Sunday on or before `last`; yearWeekday is the weekday of
// 1 January (0 = Sunday).
std::int32_t lastSundayUpTo(std::int32_t last, std::int32_t yearWeekday) {
    return last - (yearWeekday + last) % calendar::kDaysPerWeek;
}

void computeWindow(std::int32_t year) {
    const std::int32_t* ends = calendar::monthEnds(year);
    // (yearStart + day) mod 7 is the weekday of a day of the year; year 0 is 1900.
    const std::int32_t yearsSince1970 = calendar::wrappingSub(year, calendar::kEpochYear);
    const std::int32_t leapDays = calendar::floorDivide(calendar::wrappingSub(year, 1), 4).quotient;
    const std::int32_t yearStart = calendar::wrappingAdd(calendar::wrappingMul(yearsSince1970, 365),
                                                         calendar::wrappingSub(leapDays, 13));
    const std::int32_t yearWeekday =
        calendar::floorDivide(yearStart, calendar::kDaysPerWeek).remainder;

    // The last days of March and October: ends[m + 1] is the last day of month m.
    dststart = {year, lastSundayUpTo(ends[kMarch + 1], yearWeekday), kTransitionMs};

    std::int32_t endDay = lastSundayUpTo(ends[kOctober + 1], yearWeekday);
    std::int32_t endMs =
        calendar::wrappingAdd(kTransitionMs, calendar::wrappingMul(kMsPerSecond, _dstbias));
    if (endMs < 0) {
        endMs += kMsPerDay;
        endDay -= 1;
    } else if (endMs >= kMsPerDay) {
        endMs -= kMsPerDay;
        endDay += 1;
    }
    dstend = {year, endDay, endMs};
}
}  // namespace

int _isindst(const struct tm* record) {
    if (_daylight == 0) return 0;
    const std::int32_t year = record->tm_year;
    if (year != dststart.year || year != dstend.year) computeWindow(year);

    const std::int32_t day = record->tm_yday;
    const std::uint32_t second = static_cast<std::uint32_t>(record->tm_hour) * 3600u +
                                 static_cast<std::uint32_t>(record->tm_min) * 60u +
                                 static_cast<std::uint32_t>(record->tm_sec);
    const auto ms = static_cast<std::int32_t>(second * static_cast<std::uint32_t>(kMsPerSecond));
    if (day < dststart.yday || day > dstend.yday) return 0;
    if (day > dststart.yday && day < dstend.yday) return 1;
    if (day == dststart.yday) return ms >= dststart.ms ? 1 : 0;
    return ms < dstend.ms ? 1 : 0;
}

}  // namespace zel
