// For the comparison images only: the calendar names the programs use, served by newlib-nano's
// conversions (64-bit time_t, the zone as a TZ rule). The record and the clock count are the
// kit's, as the clock service (lib/rtc, built with caltime's own header) has them:
// caltime/record.h, shared with lib/caltime. The zone stays caltime's _timezone, which the
// programs read and set; the conversions hand it to newlib before each call.
#pragma once

#include "caltime/record.h"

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
