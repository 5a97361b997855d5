// The meaning of the clock chip's time registers, worked out without the clock driver's code:
// the chip model's register table and BCD coding, and the host C library's calendar for the
// count.
// The host calendar agrees with the system's leap rule for every year the chip can name
// that the count accepts (1969..2039).
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <ctime>

#include "pcf8563/bcd.h"
#include "pcf8563/pcf8563.h"

namespace fuzzoracle {

using Chip = sim::Pcf8563;

struct ChipFields {
    int sec, min, hour, mday, wday, mon, year;  // mon from 0, year since 1900
};

// The field's bits of a register, nibbles at face value.
inline int field(std::uint8_t byte, std::uint8_t mask) {
    return static_cast<int>(sim::decodeBcd(byte & mask));
}

// Registers 02h..08h.
inline ChipFields decode(const std::uint8_t* r) {
    return {field(r[0], Chip::kSecondsMask),
            field(r[1], Chip::kMinutesMask),
            field(r[2], Chip::kHoursMask),
            field(r[3], Chip::kDaysMask),
            r[4] & Chip::kWeekdaysMask,
            field(r[5], Chip::kMonthsMask) - 1,
            field(r[6], Chip::kYearsMask) + ((r[5] & Chip::kCentury) != 0 ? 100 : 0)};
}

// The count of the fields read as UTC, or -1 when it is not a signed 32-bit count of a year
// from 1969 to 2039 (the year is judged before and after the month is brought into 0..11).
inline std::int32_t countOf(const ChipFields& f) {
    int year = f.year;
    int mon = f.mon;
    if (year < 69 || year > 139) return -1;
    if (mon < 0 || mon > 11) {
        year += mon / 12;
        mon %= 12;
        if (mon < 0) {
            mon += 12;
            year -= 1;
        }
        if (year < 69 || year > 139) return -1;
    }
    std::tm t{};
    t.tm_year = year;
    t.tm_mon = mon;
    t.tm_mday = f.mday;
    t.tm_hour = f.hour;
    t.tm_min = f.min;
    t.tm_sec = f.sec;
    const long long count = ::timegm(&t);
    if (count > INT32_MAX || count < INT32_MIN) return -1;
    return static_cast<std::int32_t>(count);
}

inline std::uint8_t toBcd(int value) { return sim::encodeBcd(static_cast<unsigned>(value)); }

// The one transfer that writes a count from 0 to INT32_MAX to the chip.
inline std::array<std::uint8_t, 8> timeWrite(std::int32_t count) {
    const std::time_t host = count;
    std::tm t{};
    ::gmtime_r(&host, &t);
    const bool century = t.tm_year >= 100;
    return {Chip::kVlSeconds,
            toBcd(t.tm_sec),
            toBcd(t.tm_min),
            toBcd(t.tm_hour),
            toBcd(t.tm_mday),
            static_cast<std::uint8_t>(t.tm_wday),
            static_cast<std::uint8_t>(toBcd(t.tm_mon + 1) | (century ? Chip::kCentury : 0)),
            toBcd(century ? t.tm_year - 100 : t.tm_year)};
}

}  // namespace fuzzoracle
