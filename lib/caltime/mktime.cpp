#include <climits>
#include <cstdint>

#include "caltime/time.h"
#include "calendar.h"

namespace zel {

namespace {
using calendar::Day;

constexpr std::int32_t kFirstYear = 69;  // tm_year range accepted from the caller
constexpr std::int32_t kLastYear = 139;
constexpr std::int32_t kFail = -1;

constexpr bool isAcceptedYear(std::int32_t year) { return year >= kFirstYear && year <= kLastYear; }

// count = unit * scale + part, or false when any step leaves the signed 32-bit range. The
// bounds of unit are constants: no wide product is needed to find the overflow.
template <std::int32_t scale>
bool accumulate(std::int32_t unit, std::int32_t part, std::int32_t* count) {
    static_assert(scale > 0);
    if (unit > INT32_MAX / scale || unit < INT32_MIN / scale) return false;
    return !__builtin_add_overflow(unit * scale, part, count);
}

// The month brought into 0..11 and the year moved by as many years; false when the year leaves
// the accepted range.
[[gnu::cold, gnu::noinline]] bool normaliseMonth(struct tm* record, std::int32_t* year) {
    const calendar::FlooredDivision years =
        calendar::floorDivide<calendar::kMonthsPerYear>(record->tm_mon);
    *year += years.quotient;
    record->tm_mon = years.remainder;
    return isAcceptedYear(*year);
}

// The count of fields in any range, or false when a step leaves the signed 32-bit range.
[[gnu::cold, gnu::noinline]] bool accumulateFields(const struct tm& record, std::int32_t daysBefore,
                                                   std::int32_t* seconds) {
    std::int32_t days = 0;
    std::int32_t hours = 0;
    std::int32_t minutes = 0;
    return !__builtin_add_overflow(daysBefore, record.tm_mday, &days) &&
           accumulate<calendar::kHoursPerDay>(days, record.tm_hour, &hours) &&
           accumulate<calendar::kMinutesPerHour>(hours, record.tm_min, &minutes) &&
           accumulate<calendar::kSecondsPerMinute>(minutes, record.tm_sec, seconds);
}

// Days from 1970-01-01 to the day before the first of the month.
constexpr std::int32_t daysBeforeMonth(std::int32_t year, std::int32_t month) {
    const std::int32_t* ends = calendar::isLeapYear(year) ? _lpdays : _days;
    return ends[month] + calendar::daysBeforeYear(year);
}

// The fields read as UTC. `usual`: every field lies in the range that gmtime_r gives, from
// 1970 on; the fields are then those of the count, and `day` is the count's day.
struct Reading {
    std::int32_t seconds;
    bool usual;
    Day day;
};

// False when the fields lie outside what a count can hold. Inline: the reading then stays in
// registers.
[[gnu::always_inline]] inline bool readAsUtc(struct tm* record, Reading* reading) {
    std::int32_t year = record->tm_year;
    if (!isAcceptedYear(year)) return false;

    std::int32_t month = record->tm_mon;
    if (month < 0 || month >= calendar::kMonthsPerYear) {
        if (!normaliseMonth(record, &year)) return false;
        month = record->tm_mon;
    }

    const std::int32_t leap = calendar::isLeapYear(year) ? 1 : 0;
    const std::int32_t* ends = leap != 0 ? _lpdays : _days;
    const std::int32_t daysBefore = daysBeforeMonth(year, month);

    // Usual fields cannot overflow before the last sum; the day is made 0-based in unsigned
    // arithmetic, where the least int wraps to a day no month holds.
    const auto dayOfMonth = static_cast<std::uint32_t>(record->tm_mday) - 1u;
    const auto hour = static_cast<std::uint32_t>(record->tm_hour);
    const auto minute = static_cast<std::uint32_t>(record->tm_min);
    const auto second = static_cast<std::uint32_t>(record->tm_sec);
    const auto monthLength = static_cast<std::uint32_t>(ends[month + 1] - ends[month]);
    using calendar::kHoursPerDay, calendar::kMinutesPerHour, calendar::kSecondsPerMinute;
    constexpr auto kSecondsPerHour = static_cast<std::uint32_t>(calendar::kSecondsPerHour);
    constexpr auto kSecondsPerDay = static_cast<std::uint32_t>(calendar::kSecondsPerDay);
    if (daysBefore >= 0 && dayOfMonth < monthLength && hour < kHoursPerDay &&
        minute < kMinutesPerHour && second < kSecondsPerMinute) {
        const std::uint32_t days = static_cast<std::uint32_t>(daysBefore) + 1 + dayOfMonth;
        const std::uint32_t ofDay = hour * kSecondsPerHour + minute * kSecondsPerMinute + second;
        const std::uint32_t sum = days * kSecondsPerDay + ofDay;
        if (sum > static_cast<std::uint32_t>(INT32_MAX)) return false;
        const std::int32_t yday = ends[month] + 1 + static_cast<std::int32_t>(dayOfMonth);
        *reading = {static_cast<std::int32_t>(sum), true,
                    Day{days, static_cast<std::int32_t>(ofDay), year, yday, leap,
                        calendar::marchDayOf(yday, month, leap)}};
        return true;
    }

    std::int32_t seconds = 0;
    if (!accumulateFields(*record, daysBefore, &seconds)) return false;
    reading->seconds = seconds;
    reading->usual = false;
    return true;
}

// The result record for the count's own day, from usual fields: only the year (when the month
// was reduced), the weekday, the day of the year and the flag are new.
[[gnu::always_inline]] inline void fillOwnDay(struct tm* record, const Reading& reading,
                                              int isdst) {
    record->tm_wday = static_cast<int>(calendar::weekdayOf(reading.day.days));
    record->tm_year = reading.day.year;
    record->tm_yday = reading.day.yday;
    record->tm_isdst = isdst;
    if (record != &_tb) _tb = *record;
}

// mktime by the general route, for every reading: the standard time, then localtime once
// more when daylight time is asked for or found. Answers the count and fills the record.
[[gnu::cold, gnu::noinline]] time_t readByLocaltime(struct tm* record, std::int32_t standard,
                                                    std::int32_t isdst) {
    time_t count = standard;
    if (isdst <= 0) localtime_r(&count, &_tb);
    if (isdst > 0 || (isdst < 0 && _tb.tm_isdst != 0)) {
        count = calendar::wrappingAdd(standard, _dstbias);
        localtime_r(&count, &_tb);
    }
    if (record != &_tb) *record = _tb;
    return count;
}

}  // namespace

// The UTC reading takes the general route: its speed matters to no one.
time_t _mkgmtime(struct tm* record) {
    std::int32_t year = record->tm_year;
    if (!isAcceptedYear(year)) return kFail;
    const std::int32_t month = record->tm_mon;
    if ((month < 0 || month >= calendar::kMonthsPerYear) && !normaliseMonth(record, &year)) {
        return kFail;
    }
    std::int32_t seconds = 0;
    if (!accumulateFields(*record, daysBeforeMonth(year, record->tm_mon), &seconds)) return kFail;
    gmtime_r(&seconds, &_tb);
    if (record != &_tb) *record = _tb;
    return seconds;
}

namespace {

// What the usual route answers: the count, or the local standard count from which the general
// route is to go on, with the route in the high word.
using calendar::WordPair;
constexpr WordPair answer(time_t count) {
    return calendar::pairOf(static_cast<std::uint32_t>(count), 0);
}
constexpr WordPair byGeneralRoute(time_t standard) {
    return calendar::pairOf(static_cast<std::uint32_t>(standard), 1);
}
constexpr bool goesOnByGeneralRoute(WordPair outcome) { return calendar::highWordOf(outcome) != 0; }
constexpr time_t countOf(WordPair outcome) {
    return static_cast<time_t>(calendar::lowWordOf(outcome));
}

// Usual fields give the local standard time; with daylight time asked for or found in the
// window, the count moves by the bias, and the result is localtime_r's of that count: a daylight
// time outside the window reads as standard time and the reverse. The choices take no branch
// (calendar.h). Other fields, and counts near the ends of the range, take the general route.
[[gnu::noinline]] WordPair mktimeByFields(struct tm* record) {
    Reading reading;
    if (!readAsUtc(record, &reading)) return answer(kFail);
    // Read before _tb, which may be the caller's record, is overwritten.
    const std::int32_t isdst = record->tm_isdst;
    const time_t standard = calendar::wrappingAdd(reading.seconds, _timezone);
    if (!reading.usual) return byGeneralRoute(standard);

    const auto fieldsAsUtc = static_cast<std::uint32_t>(reading.seconds);
    const calendar::Window window = calendar::windowOf(reading.day);
    const std::uint32_t standardInWindow = window.holds(fieldsAsUtc);
    const std::uint32_t asDaylight = isdst > 0 ? 1 : (isdst < 0 ? standardInWindow : 0);
    const std::uint32_t toDaylight =
        calendar::onlyIf(asDaylight, static_cast<std::uint32_t>(_dstbias));
    const time_t count = calendar::wrappingAdd(standard, static_cast<std::int32_t>(toDaylight));
    if (!calendar::onMainPath(standard) || !calendar::onMainPath(count)) {
        return byGeneralRoute(standard);
    }

    // localtime_r of count: its local standard time, and that moved back by the bias when this
    // lies in the window. Within the day the window is the one already found.
    const std::uint32_t local = fieldsAsUtc + toDaylight;
    const std::uint32_t localSecond = static_cast<std::uint32_t>(reading.day.second) + toDaylight;
    const std::uint32_t localInWindow =
        localSecond < static_cast<std::uint32_t>(calendar::kSecondsPerDay)
            ? window.holds(local)
            : calendar::coldDaylightFlag(calendar::coldDayOf(local), local);
    // Daylight time asked for and found, or neither: the fields are the reading's own.
    if (localInWindow == asDaylight) {
        fillOwnDay(record, reading, static_cast<int>(localInWindow));
        return answer(count);
    }
    const std::uint32_t fromDaylight =
        calendar::onlyIf(localInWindow, 0u - static_cast<std::uint32_t>(_dstbias));
    const auto shown = static_cast<time_t>(local + fromDaylight);
    gmtime_r(&shown, &_tb);
    _tb.tm_isdst = static_cast<int>(localInWindow);
    if (record != &_tb) *record = _tb;
    return answer(count);
}

}  // namespace

// The usual route in a frame of its own: the general route's calls then stack on a short one.
time_t mktime(struct tm* record) {
    const WordPair outcome = mktimeByFields(record);
    if (!goesOnByGeneralRoute(outcome)) return countOf(outcome);
    // No field but the month has changed yet: tm_isdst is still the caller's.
    return readByLocaltime(record, countOf(outcome), record->tm_isdst);
}

}  // namespace zel
