// Arithmetic shared by the calendar units: lengths, the leap rule, wrapping sums and floored
// division. Private to lib/caltime.
#pragma once

#include <cstdint>

#include "caltime/time.h"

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

inline const std::int32_t* monthEnds(std::int32_t tmYear) {
    return isLeapYear(tmYear) ? _lpdays : _days;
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

// Division rounding toward minus infinity, remainder in 0..n-1; n > 0.
struct FlooredDivision {
    std::int32_t quotient;
    std::int32_t remainder;
};

constexpr FlooredDivision floorDivide(std::int32_t x, std::int32_t n) {
    std::int32_t quotient = x / n;
    std::int32_t remainder = x % n;
    if (remainder < 0) {
        remainder += n;
        quotient -= 1;
    }
    return {quotient, remainder};
}

// The first half of localtime_r. When daylight saving is not in effect at count it fills
// result with the local time (tm_isdst 0) and answers 0; otherwise it answers 1 and leaves in
// result what the rest of the conversion starts from.
int readStandard(time_t count, struct tm* result);

}  // namespace zel::calendar
