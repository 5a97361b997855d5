#include <climits>
#include <cstdint>

#include "caltime/time.h"
#include "calendar.h"

namespace zel {

namespace {
// Between these bounds a zone within three days of UTC keeps the local count inside 1970 to
// 2038-01-19 03:14:07, so the count itself can be shifted.
constexpr std::int32_t kMainPathFirst = 259200;    // three days after the epoch
constexpr std::int32_t kMainPathEnd = 2147224447;  // three days before 2147483647

std::int32_t daysInYear(std::int32_t tmYear) { return calendar::monthEnds(tmYear)[12] + 1; }

// Moves the date of the record by a number of days, across months and years.
void shiftDate(struct tm* record, std::int32_t days) {
    std::int32_t year = record->tm_year;
    std::int32_t yday = record->tm_yday + days;
    while (yday < 0) {
        year -= 1;
        yday += daysInYear(year);
    }
    while (yday >= daysInYear(year)) {
        yday -= daysInYear(year);
        year += 1;
    }
    const std::int32_t* ends = calendar::monthEnds(year);
    std::int32_t month = 1;
    while (ends[month] < yday) ++month;
    month -= 1;

    const auto week = calendar::floorDivide(record->tm_wday + days, calendar::kDaysPerWeek);
    record->tm_wday = week.remainder;
    record->tm_mday = yday - ends[month];
    record->tm_mon = month;
    record->tm_year = year;
    record->tm_yday = yday;
}

// Moves the fields back by offset seconds, carrying into the date.
void shiftFields(struct tm* record, std::int32_t offset) {
    using calendar::floorDivide;
    const auto second =
        floorDivide(calendar::wrappingSub(record->tm_sec, offset), calendar::kSecondsPerMinute);
    record->tm_sec = second.remainder;
    const auto minute = floorDivide(record->tm_min + second.quotient, calendar::kMinutesPerHour);
    record->tm_min = minute.remainder;
    const auto hour = floorDivide(record->tm_hour + minute.quotient, calendar::kHoursPerDay);
    record->tm_hour = hour.remainder;
    if (hour.quotient != 0) shiftDate(record, hour.quotient);
}

// Whether the fields of `count` moved by less than a day give those of count - offset, as
// they do unless the unsigned count would wrap past either end of its range.
bool shiftsWithinRange(time_t count, std::int32_t offset) {
    const auto u = static_cast<std::uint32_t>(count);
    if (offset <= -calendar::kSecondsPerDay || offset >= calendar::kSecondsPerDay) return false;
    return offset < 0 ? u <= UINT32_MAX - static_cast<std::uint32_t>(-offset)
                      : u >= static_cast<std::uint32_t>(offset);
}

bool onMainPath(time_t count) { return count > kMainPathFirst && count < kMainPathEnd; }

// Second half of the conversion, from what readStandard left when it answered 1.
void finishDaylight(time_t count, struct tm* result) {
    if (onMainPath(count)) {
        // The daylight fields: those of local - _dstbias, by shifting the standard ones.
        time_t local = calendar::wrappingSub(count, _timezone);
        if (shiftsWithinRange(local, _dstbias)) {
            shiftFields(result, _dstbias);
        } else {
            local = calendar::wrappingSub(local, _dstbias);
            gmtime_r(&local, result);
        }
    } else {
        shiftFields(result, calendar::wrappingAdd(_timezone, _dstbias));
    }
    result->tm_isdst = 1;
}
}  // namespace

int calendar::readStandard(time_t count, struct tm* result) {
    if (onMainPath(count)) {
        const time_t local = calendar::wrappingSub(count, _timezone);
        gmtime_r(&local, result);
        return _isindst(result);
    }
    // Near the ends of the range the UTC fields are shifted instead, and daylight saving is
    // judged on them: off by the zone's offset, which only matters for transitions from 2038.
    gmtime_r(&count, result);
    if (_isindst(result) == 1) return 1;
    shiftFields(result, _timezone);
    return 0;
}

int localtime_r(const time_t* timer, struct tm* result) {
    const time_t count = *timer;
    if (calendar::readStandard(count, result) == 1) finishDaylight(count, result);
    return 0;
}

struct tm* localtime(const time_t* timer) {
    localtime_r(timer, &_tb);
    return &_tb;
}

}  // namespace zel
