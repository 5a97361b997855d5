#include <cstdint>

#include "caltime/time.h"
#include "calendar.h"

namespace zel {

namespace {
constexpr std::int32_t kFirstYear = 69;  // tm_year range accepted from the caller
constexpr std::int32_t kLastYear = 139;
constexpr std::int32_t kFail = -1;

constexpr bool isAcceptedYear(std::int32_t year) { return year >= kFirstYear && year <= kLastYear; }

void copyRecord(const struct tm& from, struct tm* to) {
    to->tm_sec = from.tm_sec;
    to->tm_min = from.tm_min;
    to->tm_hour = from.tm_hour;
    to->tm_mday = from.tm_mday;
    to->tm_mon = from.tm_mon;
    to->tm_year = from.tm_year;
    to->tm_wday = from.tm_wday;
    to->tm_yday = from.tm_yday;
    to->tm_isdst = from.tm_isdst;
}

// count = unit * scale + part, or false when any step leaves the signed 32-bit range.
bool accumulate(std::int32_t unit, std::int32_t scale, std::int32_t part, std::int32_t* count) {
    std::int32_t scaled = 0;
    if (__builtin_mul_overflow(unit, scale, &scaled)) return false;
    return !__builtin_add_overflow(scaled, part, count);
}

// Reads the record's fields as UTC (flag 0) or as local time (flag 1). The flag is a template
// argument so that a program converting only UTC links no local-time code.
template <int flag>
time_t _make_time_t(struct tm* record) {
    std::int32_t year = record->tm_year;
    if (!isAcceptedYear(year)) return kFail;

    std::int32_t month = record->tm_mon;
    if (month < 0 || month >= calendar::kMonthsPerYear) {
        year += month / calendar::kMonthsPerYear;
        month %= calendar::kMonthsPerYear;
        if (month < 0) {
            month += calendar::kMonthsPerYear;
            year -= 1;
        }
        record->tm_mon = month;
        if (!isAcceptedYear(year)) return kFail;
    }

    // Days from 1970-01-01 to the day before the first of the month; year >= 69 keeps
    // (year - 1) / 4 a floor.
    const std::int32_t leapDay = (calendar::isLeapYear(year) && month > 1) ? 1 : 0;
    const std::int32_t daysBefore =
        _days[month] + leapDay + (year - calendar::kEpochYear) * 365 + (year - 1) / 4 - 17;

    std::int32_t days = 0;
    std::int32_t hours = 0;
    std::int32_t minutes = 0;
    std::int32_t seconds = 0;
    if (!accumulate(daysBefore, 1, record->tm_mday, &days) ||
        !accumulate(days, calendar::kHoursPerDay, record->tm_hour, &hours) ||
        !accumulate(hours, calendar::kMinutesPerHour, record->tm_min, &minutes) ||
        !accumulate(minutes, calendar::kSecondsPerMinute, record->tm_sec, &seconds)) {
        return kFail;
    }

    if constexpr (flag == 0) {
        copyRecord(*gmtime(&seconds), record);
    } else {
        // Read before localtime overwrites _tb, which may be the caller's record.
        const std::int32_t isdst = record->tm_isdst;
        seconds = calendar::wrappingAdd(seconds, _timezone);
        // Daylight time when asked for, or, when to be determined, when the standard reading
        // falls in the window. A standard reading outside it is already localtime's result.
        if (isdst > 0 || (isdst < 0 && calendar::readStandard(seconds, &_tb) == 1)) {
            seconds = calendar::wrappingAdd(seconds, _dstbias);
            localtime(&seconds);
        } else if (isdst == 0) {
            localtime(&seconds);
        }
        copyRecord(_tb, record);
    }
    return seconds;
}
}  // namespace

time_t _mkgmtime(struct tm* record) { return _make_time_t<0>(record); }

time_t mktime(struct tm* record) { return _make_time_t<1>(record); }

}  // namespace zel
