// The calendar's record: the 32-bit clock count, the broken-down time and the zone's offset.
// Everything that hands a time to the calendar, or takes one from it, shares these definitions.
#pragma once

#include <cstdint>

namespace zel {

// Seconds since 1970-01-01 00:00:00 UTC.
using time_t = std::int32_t;

struct tm {
    int tm_sec;
    int tm_min;
    int tm_hour;
    int tm_mday;   // 1..31
    int tm_mon;    // 0 = January
    int tm_year;   // years since 1900
    int tm_wday;   // 0 = Sunday
    int tm_yday;   // 0 = 1 January
    int tm_isdst;  // > 0 daylight saving, 0 not, < 0 to be determined (mktime input)
};

extern std::int32_t _timezone;  // seconds west of UTC

}  // namespace zel
