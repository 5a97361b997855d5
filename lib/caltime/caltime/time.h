// Calendar time: 32-bit seconds since 1970-01-01 00:00:00 UTC and broken-down time, in UTC and
// in the local zone. Every year divisible by 4 is a leap year.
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

// Day of the year of the last day of month i-1; entry 0 is -1, entry 12 the last day.
extern const std::int32_t _days[13];
extern const std::int32_t _lpdays[13];

// The one result record of gmtime and localtime.
extern struct tm _tb;

// UTC. The count is read as unsigned: every value converts, up to 2106-02-06 06:28:15.
int gmtime_r(const time_t* timer, struct tm* result);
struct tm* gmtime(const time_t* timer);
time_t _mkgmtime(struct tm* record);

// Local time settings.
extern std::int32_t _timezone;  // seconds west of UTC
extern std::int32_t _daylight;  // non-zero: the daylight-saving rule applies
extern std::int32_t _dstbias;   // added to _timezone while daylight saving is in effect

int localtime_r(const time_t* timer, struct tm* result);
struct tm* localtime(const time_t* timer);
time_t mktime(struct tm* record);
int _isindst(const struct tm* record);

}  // namespace zel
