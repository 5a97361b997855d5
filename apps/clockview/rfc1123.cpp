#include "clockview/rfc1123.h"

#include "kit/stdio.h"

namespace zel::app {

namespace {

// The names in place, each with its terminator: a table of pointers would cost twice the flash.
using Name = char[4];
constexpr Name wkdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr Name months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
char rfc1123_buf[32];

// A record that no conversion produced still gets a name that stays within the table.
const char* nameOf(const Name* table, int count, int index) {
    return index >= 0 && index < count ? table[index] : "???";
}

// Wraps instead of overflowing for a year field that no conversion produced.
int calendarYear(int tm_year) { return static_cast<int>(static_cast<unsigned>(tm_year) + 1900u); }

}  // namespace

char* Rfc1123TimeString(const struct tm* time) {
    snprintf(rfc1123_buf, sizeof rfc1123_buf, "%s, %02d %s %04d %02d:%02d:%02d",
             nameOf(wkdays, 7, time->tm_wday), time->tm_mday, nameOf(months, 12, time->tm_mon),
             calendarYear(time->tm_year), time->tm_hour, time->tm_min, time->tm_sec);
    return rfc1123_buf;
}

}  // namespace zel::app
