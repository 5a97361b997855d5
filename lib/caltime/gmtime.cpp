/*
 * Turns a count into UTC fields by splitting it into a calendar day and second and writing these
 * with daylight flag 0; the tables and the shared record here also serve mktime.
 */
#include <cstdint>

#include "caltime/time.h"
#include "calendar.h"

namespace zel {

const std::int32_t _days[13] = {-1, 30, 58, 89, 119, 150, 180, 211, 242, 272, 303, 333, 364};
const std::int32_t _lpdays[13] = {-1, 30, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

struct tm _tb;

namespace calendar {

Day coldDayOf(std::uint32_t count) { return dayOf(count); }

}  // namespace calendar

int gmtime_r(const time_t* timer, struct tm* result) {
    if (result == nullptr) return -1;
    // Read once: the count may lie inside the record.
    const calendar::Day day = calendar::dayOf(static_cast<std::uint32_t>(*timer));
    calendar::fillRecord(day, result, 0);
    return 0;
}

// The next gmtime, localtime, mktime or _mkgmtime call overwrites the record returned.
struct tm* gmtime(const time_t* timer) {
    gmtime_r(timer, &_tb);
    return &_tb;
}

}  // namespace zel
