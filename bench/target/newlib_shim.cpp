// The newlib-nano side of the comparison images' shim (newlib_shim/): stdio bound to the
// console, and newlib's calendar conversions over the kit's record and clock count.
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {
// Taken before the shim's header replaces the name.
std::FILE* newlibOutput() { return stdout; }
}  // namespace

#include "caltime/time.h"
#include "kit/stdio.h"
#include "kit_streams.h"

namespace bench {

namespace newlib_stdio {

Stream standardInput = Stream::input;
Stream standardOutput = Stream::output;

Stream* freopen(const char*, const char*, Stream* stream) {
    if (*stream == Stream::input) {
        bindKitInput();
    } else {
        bindKitOutput();
        std::setvbuf(newlibOutput(), nullptr, _IONBF, 0);
    }
    return stream;
}

}  // namespace newlib_stdio

namespace newlib_time {

namespace {

zel::tm converted;

void copyFields(const ::tm& from, zel::tm& to) {
    to = {from.tm_sec,  from.tm_min,  from.tm_hour, from.tm_mday, from.tm_mon,
          from.tm_year, from.tm_wday, from.tm_yday, from.tm_isdst};
}

::tm newlibRecord(const zel::tm& from) {
    ::tm to{};
    to.tm_sec = from.tm_sec;
    to.tm_min = from.tm_min;
    to.tm_hour = from.tm_hour;
    to.tm_mday = from.tm_mday;
    to.tm_mon = from.tm_mon;
    to.tm_year = from.tm_year;
    to.tm_wday = from.tm_wday;
    to.tm_yday = from.tm_yday;
    to.tm_isdst = from.tm_isdst;
    return to;
}

// The zone of caltime's _timezone with the daylight-saving rule of this system's default
// zone, as a TZ rule, set again whenever the zone has changed.
void applyZone() {
    static long applied = 0;
    static bool set = false;
    const long west = zel::_timezone;
    if (set && applied == west) return;
    const long magnitude = west < 0 ? -west : west;
    char rule[48];
    std::snprintf(rule, sizeof rule, "STD%c%02ld:%02ldDST,M3.5.0/2,M10.5.0/2", west < 0 ? '-' : '+',
                  magnitude / 3600, magnitude / 60 % 60);
    setenv("TZ", rule, 1);
    tzset();
    applied = west;
    set = true;
}

}  // namespace

zel::tm* gmtime(const zel::time_t* timer) {
    const ::time_t count = *timer;
    copyFields(*std::gmtime(&count), converted);
    return &converted;
}

zel::tm* localtime(const zel::time_t* timer) {
    applyZone();
    const ::time_t count = *timer;
    copyFields(*std::localtime(&count), converted);
    return &converted;
}

zel::time_t mktime(zel::tm* record) {
    applyZone();
    ::tm fields = newlibRecord(*record);
    const ::time_t moment = std::mktime(&fields);
    copyFields(fields, *record);
    return moment < 0 || moment > 0x7FFFFFFF ? -1 : static_cast<zel::time_t>(moment);
}

}  // namespace newlib_time

}  // namespace bench
