/*
 * Converts between the chip's BCD time registers and plain numbers, and holds the calendar that
 * validation and encoding share. Decoding only masks and converts, so a caller that needs a real
 * date has to pass the result to isValidDate. Encoding relies on a date that would pass that
 * check, and computes the weekday itself instead of using the one in the struct. Month lengths and
 * weekdays follow the same leap-year rule, so they have to change together.
 */
#include "pcf8563/chip_date.h"

#include "pcf8563/bcd.h"

namespace sim {

namespace {

using Chip = Pcf8563;

constexpr unsigned kFirstYear = 1900;
constexpr unsigned kLastYear = 2099;
constexpr unsigned kCenturyYear = 2000;
constexpr unsigned kFirstYearWeekday = 0;  // 1900-01-01 in the chip's calendar: a Sunday

unsigned field(const Chip::Registers& registers, std::uint8_t address, std::uint8_t mask) {
    return decodeBcd(registers[address] & mask);
}

}  // namespace

ChipDate decodeChipDate(const Chip::Registers& registers) {
    const bool century = (registers[Chip::kCenturyMonths] & Chip::kCentury) != 0;
    ChipDate date{};
    // The digits are not limited to 9: FFh decodes to 15 * 10 + 15 = 165, which with the century
    // flag set gives 2165.
    date.year = (century ? kCenturyYear : kFirstYear) + decodeBcd(registers[Chip::kYears]);
    date.month = field(registers, Chip::kCenturyMonths, Chip::kMonthsMask);
    date.day = field(registers, Chip::kDays, Chip::kDaysMask);
    date.hour = field(registers, Chip::kHours, Chip::kHoursMask);
    date.minute = field(registers, Chip::kMinutes, Chip::kMinutesMask);
    date.second = field(registers, Chip::kVlSeconds, Chip::kSecondsMask);
    date.weekday = registers[Chip::kWeekdays] & Chip::kWeekdaysMask;
    return date;
}

unsigned daysInMonth(unsigned year, unsigned month) {
    switch (month) {
    case 2:
        return year % 4 == 0 ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    default:
        return 31;
    }
}

bool isValidDate(const ChipDate& date) {
    // The month is checked before daysInMonth is asked, because that answers 31 for a month such
    // as 13. The weekday is not checked.
    return date.year >= kFirstYear && date.year <= kLastYear && date.month >= 1 &&
           date.month <= 12 && date.day >= 1 && date.day <= daysInMonth(date.year, date.month) &&
           date.hour <= 23 && date.minute <= 59 && date.second <= 59;
}

unsigned weekdayOf(unsigned year, unsigned month, unsigned day) {
    unsigned days = 0;
    // For 2000-01-01 this adds 100 years, 25 of them leap years: 36525 days, and 36525 % 7 = 6, a
    // Saturday.
    for (unsigned y = kFirstYear; y < year; ++y) days += y % 4 == 0 ? 366U : 365U;
    for (unsigned m = 1; m < month; ++m) days += daysInMonth(year, m);
    days += day - 1;
    return (kFirstYearWeekday + days) % 7;
}

void encodeChipDate(const ChipDate& date, bool voltageLow, Chip::Registers& registers) {
    const bool century = date.year >= kCenturyYear;
    const unsigned yy = date.year - (century ? kCenturyYear : kFirstYear);
    registers[Chip::kVlSeconds] =
        static_cast<std::uint8_t>(encodeBcd(date.second) | (voltageLow ? Chip::kVoltageLow : 0));
    registers[Chip::kMinutes] = encodeBcd(date.minute);
    registers[Chip::kHours] = encodeBcd(date.hour);
    registers[Chip::kDays] = encodeBcd(date.day);
    registers[Chip::kWeekdays] =
        static_cast<std::uint8_t>(weekdayOf(date.year, date.month, date.day));
    registers[Chip::kCenturyMonths] =
        static_cast<std::uint8_t>(encodeBcd(date.month) | (century ? Chip::kCentury : 0));
    registers[Chip::kYears] = encodeBcd(yy);
}

}  // namespace sim
