// The date and time in the chip's time registers, read and written the way the clock driver
// does: UTC, century flag set for 20yy and clear for 19yy, weekday 0 = Sunday.
#pragma once

#include "pcf8563/pcf8563.h"

namespace sim {

struct ChipDate {
    unsigned year;   // 1900 .. 2099 when written; decoded raw values may reach 2165
    unsigned month;  // 1 = January
    unsigned day;
    unsigned hour;
    unsigned minute;
    unsigned second;
    unsigned weekday;  // 0 = Sunday; only bits 2:0 of the register
};

// Decodes without any range check: a disturbed register reads as its nibbles say.
ChipDate decodeChipDate(const Pcf8563::Registers& registers);

// Days in a month of the chip's calendar, in which every year divisible by 4 is a leap year.
unsigned daysInMonth(unsigned year, unsigned month);

// True for a real date and time of 1900 .. 2099 (seconds 0 .. 59, no leap second).
bool isValidDate(const ChipDate& date);

// Weekday of a date of 1900 .. 2099 in the chip's calendar (0 = Sunday). The calendar has
// a 29 February 1900, so January and February 1900 lie a day apart from the Gregorian one.
unsigned weekdayOf(unsigned year, unsigned month, unsigned day);

// Writes a valid date into registers 02h..08h, the weekday computed for the date; the
// voltage-low flag is set as given, the other bits the chip does not use are cleared.
void encodeChipDate(const ChipDate& date, bool voltageLow, Pcf8563::Registers& registers);

}  // namespace sim
