// Calendar time: 32-bit seconds since 1970-01-01 00:00:00 UTC and broken-down time, in UTC and
// in the local zone. Every year divisible by 4 is a leap year.
#pragma once

#include <cstdint>

#include "caltime/record.h"

namespace zel {

// Day of the year of the last day of month i-1; entry 0 is -1, entry 12 the last day.
extern const std::int32_t _days[13];
extern const std::int32_t _lpdays[13];

// The one result record of gmtime and localtime.
extern struct tm _tb;

// UTC. The count is read as unsigned: every value converts, up to 2106-02-06 06:28:15.
int gmtime_r(const time_t* timer, struct tm* result);
struct tm* gmtime(const time_t* timer);
time_t _mkgmtime(struct tm* record);

// Local time settings, with _timezone (caltime/record.h).
extern std::int32_t _daylight;  // non-zero: the daylight-saving rule applies
extern std::int32_t _dstbias;   // added to _timezone while daylight saving is in effect

int localtime_r(const time_t* timer, struct tm* result);
struct tm* localtime(const time_t* timer);
time_t mktime(struct tm* record);
int _isindst(const struct tm* record);

}  // namespace zel
