#include <cstdint>

#include "caltime/time.h"
#include "calendar.h"

namespace zel {

namespace {
using calendar::Day;

constexpr std::int32_t kFirstYear = 69;  // tm_year range accepted from the caller
constexpr std::int32_t kLastYear = 139;
constexpr std::int32_t kFail = -1;
// Counts whose local time localtime_r finds by shifting the count (see localtim.cpp).
constexpr std::int32_t kMainPathFirst = 259200;
constexpr std::int32_t kMainPathEnd = 2147224447;

constexpr bool isAcceptedYear(std::int32_t year) { return year >= kFirstYear && year <= kLastYear; }

bool onMainPath(time_t count) { return count > kMainPathFirst && count < kMainPathEnd; }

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

// The fields read as UTC, or false when they lie outside what a count can hold.
bool readAsUtc(struct tm* record, std::int32_t* seconds) {
    std::int32_t year = record->tm_year;
    if (!isAcceptedYear(year)) return false;

    std::int32_t month = record->tm_mon;
    if (month < 0 || month >= calendar::kMonthsPerYear) {
        const calendar::FlooredDivision years =
            calendar::floorDivide<calendar::kMonthsPerYear>(month);
        year += years.quotient;
        month = years.remainder;
        record->tm_mon = month;
        if (!isAcceptedYear(year)) return false;
    }

    // Days from 1970-01-01 to the day before the first of the month; year >= 69 keeps
    // (year - 1) >> 2 the count of leap years since 1900.
    const std::int32_t leapDay = (calendar::isLeapYear(year) && month > 1) ? 1 : 0;
    const std::int32_t daysBefore =
        _days[month] + leapDay + (year - calendar::kEpochYear) * 365 + ((year - 1) >> 2) - 17;

    std::int32_t days = 0;
    std::int32_t hours = 0;
    std::int32_t minutes = 0;
    return accumulate(daysBefore, 1, record->tm_mday, &days) &&
           accumulate(days, calendar::kHoursPerDay, record->tm_hour, &hours) &&
           accumulate(hours, calendar::kMinutesPerHour, record->tm_min, &minutes) &&
           accumulate(minutes, calendar::kSecondsPerMinute, record->tm_sec, seconds);
}

// mktime by the general route: the standard reading, then localtime once more when daylight
// time is asked for or found.
time_t readLocalByLocaltime(std::int32_t standard, std::int32_t isdst) {
    if (isdst > 0 || (isdst < 0 && calendar::readStandard(standard, &_tb) == 1)) {
        const time_t daylight = calendar::wrappingAdd(standard, _dstbias);
        localtime(&daylight);
        return daylight;
    }
    if (isdst == 0) localtime(&standard);
    return standard;
}

// The local fields read as UTC give the local standard time; with daylight time asked for or
// found in the window, the count moves by the bias, and the result is localtime_r's of that
// count: a daylight time outside the window reads as standard time and the reverse. The
// choices are masks rather than branches, which random inputs would keep the processor from
// predicting.
time_t readLocal(std::uint32_t fieldsAsUtc, std::int32_t isdst) {
    const time_t standard =
        calendar::wrappingAdd(static_cast<std::int32_t>(fieldsAsUtc), _timezone);
    const Day asStandard = calendar::dayOf(fieldsAsUtc);
    const std::uint32_t standardInWindow = calendar::daylightFlag(asStandard);
    const std::uint32_t asDaylight = isdst > 0 ? 1 : (isdst < 0 ? standardInWindow : 0);
    const std::uint32_t toDaylight = static_cast<std::uint32_t>(_dstbias) & (0u - asDaylight);
    const time_t count = calendar::wrappingAdd(standard, static_cast<std::int32_t>(toDaylight));
    if (!onMainPath(standard) || !onMainPath(count)) return readLocalByLocaltime(standard, isdst);

    // localtime_r of count: its local standard time, and that moved back by the bias when
    // this lies in the window.
    const std::uint32_t local = fieldsAsUtc + toDaylight;
    const Day localStandard = calendar::movedDay(asStandard, fieldsAsUtc, toDaylight);
    const std::uint32_t localInWindow = calendar::daylightFlag(localStandard);
    const std::uint32_t fromDaylight =
        (0u - static_cast<std::uint32_t>(_dstbias)) & (0u - localInWindow);
    calendar::fillRecord(calendar::movedDay(localStandard, local, fromDaylight), &_tb,
                         static_cast<int>(localInWindow));
    return count;
}

// Reads the record's fields as UTC (flag 0) or as local time (flag 1). The flag is a template
// argument so that a program converting only UTC links no local-time code.
template <int flag>
time_t _make_time_t(struct tm* record) {
    std::int32_t seconds = 0;
    if (!readAsUtc(record, &seconds)) return kFail;
    if constexpr (flag == 0) {
        gmtime_r(&seconds, &_tb);
    } else {
        // Read before _tb, which may be the caller's record, is overwritten.
        seconds = readLocal(static_cast<std::uint32_t>(seconds), record->tm_isdst);
    }
    copyRecord(_tb, record);
    return seconds;
}
}  // namespace

time_t _mkgmtime(struct tm* record) { return _make_time_t<0>(record); }

time_t mktime(struct tm* record) { return _make_time_t<1>(record); }

}  // namespace zel
