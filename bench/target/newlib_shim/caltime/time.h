// For the comparison images only: the calendar names the programs use, served by newlib-nano's
// conversions (64-bit time_t, the zone as a TZ rule). The record and the clock count are the
// kit's, as the clock service (lib/rtc, built with caltime's own header) has them: the same
// definitions as lib/caltime/caltime/time.h. The zone stays caltime's _timezone, which the
// programs read and set; the conversions hand it to newlib before each call.
#pragma once

#include <cstdint>

namespace zel {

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

namespace bench::newlib_time {

zel::tm* gmtime(const zel::time_t* timer);
zel::tm* localtime(const zel::time_t* timer);
// -1 for a moment beyond the 32-bit count, as caltime's.
zel::time_t mktime(zel::tm* record);

}  // namespace bench::newlib_time

namespace zel {

using bench::newlib_time::gmtime;
using bench::newlib_time::localtime;
using bench::newlib_time::mktime;

}  // namespace zel
