#include <cstdint>

#include "caltime/time.h"
#include "calendar.h"

namespace zel {

namespace {
using calendar::Day;

std::uint32_t unsignedCount(std::int32_t count) { return static_cast<std::uint32_t>(count); }

// 28 years hold whole weeks and whole 4-year cycles: 7 cycles of 1461 days, 10227 days.
constexpr std::int32_t kYearsPerPeriod = 28;
constexpr std::int32_t kDaysPer28Years = kYearsPerPeriod / 4 * calendar::kDaysPer4Years;
static_assert(kDaysPer28Years % calendar::kDaysPerWeek == 0);
constexpr std::int32_t kPeriodsBefore1970 = 3;

// Fills the record with the fields of utc moved back by offset seconds, carried through the
// date by the calendar's rule in either direction, as far as the offset reaches.
[[gnu::cold, gnu::noinline]] void fillShifted(const Day& utc, std::int32_t offset,
                                              struct tm* record, int isdst) {
    using namespace calendar;
    const auto second = static_cast<std::uint32_t>(utc.second);
    const std::uint32_t minuteStart =
        kSecondsPerMinute * quotient<kSecondsPerMinute, kSecondsPerDay - 1>(second);
    // The seconds field minus the offset, then the carry through minutes, hours and days.
    const FlooredDivision moved = floorDivide<kSecondsPerDay>(
        wrappingSub(static_cast<std::int32_t>(second - minuteStart), offset));
    std::int32_t ofDay = moved.remainder + static_cast<std::int32_t>(minuteStart);
    const std::int32_t carry = ofDay >= kSecondsPerDay ? 1 : 0;
    ofDay -= carry * kSecondsPerDay;
    // From 24856 days before 1970 to 74566 after: counted from 84 years before 1970, and taken
    // back by whole 28-year periods into 1970..1997.
    const auto fromBefore =
        static_cast<std::uint32_t>(static_cast<std::int32_t>(utc.days) + moved.quotient + carry +
                                   kPeriodsBefore1970 * kDaysPer28Years);
    const std::uint32_t periods =
        quotient<kDaysPer28Years, 2 * kLastDay + 4 * kDaysPer28Years>(fromBefore);
    const auto shifted = static_cast<time_t>((fromBefore - periods * kDaysPer28Years) *
                                                 static_cast<std::uint32_t>(kSecondsPerDay) +
                                             static_cast<std::uint32_t>(ofDay));
    gmtime_r(&shifted, record);
    record->tm_isdst = isdst;
    record->tm_year += kYearsPerPeriod * (static_cast<std::int32_t>(periods) - kPeriodsBefore1970);
}

// Near the ends of the range the UTC fields are shifted instead of the count, and daylight
// saving is judged on them: off by the zone's offset, which only matters for transitions from
// 2038.
[[gnu::cold, gnu::noinline]] void fillEdge(time_t count, struct tm* result) {
    const Day utc = calendar::coldDayOf(unsignedCount(count));
    const bool daylight = calendar::coldDaylightFlag(utc, unsignedCount(count)) != 0;
    const std::int32_t offset = daylight ? calendar::wrappingAdd(_timezone, _dstbias) : _timezone;
    fillShifted(utc, offset, result, daylight ? 1 : 0);
}

// The main path, in a frame of its own: the edge path's calls then stack on a short one.
[[gnu::noinline]] void fillMain(time_t count, struct tm* result) {
    // The local standard time, and the daylight time when the standard one is in the window.
    const std::uint32_t standard = unsignedCount(count) - unsignedCount(_timezone);
    const calendar::Day standardDay = calendar::dayOf(standard);
    const std::uint32_t daylight = calendar::daylightFlag(standardDay, standard);
    const std::uint32_t shift = calendar::onlyIf(daylight, 0u - unsignedCount(_dstbias));
    // Within the day only the second moves.
    calendar::Day local = standardDay;
    const std::uint32_t second = static_cast<std::uint32_t>(standardDay.second) + shift;
    if (second < static_cast<std::uint32_t>(calendar::kSecondsPerDay)) {
        local.second = static_cast<std::int32_t>(second);
    } else {
        local = calendar::coldDayOf(standard + shift);
    }
    calendar::fillRecord(local, result, static_cast<int>(daylight));
}
}  // namespace

int localtime_r(const time_t* timer, struct tm* result) {
    const time_t count = *timer;
    if (calendar::onMainPath(count)) {
        fillMain(count, result);
    } else {
        fillEdge(count, result);
    }
    return 0;
}

struct tm* localtime(const time_t* timer) {
    localtime_r(timer, &_tb);
    return &_tb;
}

}  // namespace zel
