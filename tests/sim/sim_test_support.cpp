/*
 * Converts the chip's time between register bytes, text and a plain count of seconds, and looks
 * after the files the tests work on. cycleSeconds and timeAtCycleSeconds undo each other within
 * one 200-year cycle, and both rest on the same two length functions, so a change to the leap year
 * rule reaches both directions. The weekday stands outside that count: it is passed through, not
 * worked out.
 */
#include "sim_test_support.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "pcf8563/bcd.h"
#include "pcf8563/image.h"

namespace simtest {

namespace {

using sim::decodeBcd;
using sim::encodeBcd;

// The year index counts from 1900 and the month from 1. Index 0 is a leap year too, so February
// 1900 has 29 days; a month outside 1 to 12 would read past the table.
unsigned monthDays(unsigned yearIndex, unsigned month) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && yearIndex % 4 == 0 ? 29 : days[month - 1];
}

unsigned yearDays(unsigned yearIndex) { return yearIndex % 4 == 0 ? 366 : 365; }

}  // namespace

TimeRegisters timeOf(const Pcf8563::Registers& registers) {
    TimeRegisters time{};
    for (std::size_t i = 0; i < time.size(); ++i) time[i] = registers[Pcf8563::kVlSeconds + i];
    return time;
}

Pcf8563::Registers withTime(const TimeRegisters& time) {
    Pcf8563::Registers registers = sim::freshImage(0).registers;
    for (std::size_t i = 0; i < time.size(); ++i) registers[Pcf8563::kVlSeconds + i] = time[i];
    return registers;
}

std::string hex(const TimeRegisters& time) {
    std::string text;
    char byte[4];
    for (const std::uint8_t value : time) {
        std::snprintf(byte, sizeof byte, "%02X ", value);
        text += byte;
    }
    return text;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "chipsim-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable string of our own.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // A test may have taken away rights on the directory; the owner needs them back before the
    // contents can be removed. Errors are dropped, because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    // The order of directory iteration is unspecified; sorting lets tests compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Expects valid fields, with the day at least 1. For 1 January 2000 the index is 100: 100 * 365 +
// 25 leap days = 36525 days.
std::uint64_t cycleSeconds(const TimeRegisters& time) {
    const unsigned yearIndex = decodeBcd(time[6]) + ((time[5] & Pcf8563::kCentury) != 0 ? 100 : 0);
    const unsigned month = decodeBcd(time[5] & Pcf8563::kMonthsMask);
    std::uint64_t days = 0;
    for (unsigned y = 0; y < yearIndex; ++y) days += yearDays(y);
    for (unsigned m = 1; m < month; ++m) days += monthDays(yearIndex, m);
    days += decodeBcd(time[3]) - 1;
    return ((days * 24 + decodeBcd(time[2])) * 60 + decodeBcd(time[1])) * 60 +
           decodeBcd(time[0] & Pcf8563::kSecondsMask);
}

TimeRegisters timeAtCycleSeconds(std::uint64_t seconds, unsigned weekday) {
    // Wrapping at 73050 days keeps the year index below 200, so the century flag is enough to hold
    // it.
    std::uint64_t days = seconds / 86400 % kCycleDays;
    const std::uint64_t inDay = seconds % 86400;
    unsigned yearIndex = 0;
    while (days >= yearDays(yearIndex)) days -= yearDays(yearIndex++);
    unsigned month = 1;
    while (days >= monthDays(yearIndex, month)) days -= monthDays(yearIndex, month++);
    const auto day = static_cast<unsigned>(days) + 1;
    return {encodeBcd(static_cast<unsigned>(inDay % 60)),
            encodeBcd(static_cast<unsigned>(inDay / 60 % 60)),
            encodeBcd(static_cast<unsigned>(inDay / 3600)),
            encodeBcd(day),
            static_cast<std::uint8_t>(weekday),
            static_cast<std::uint8_t>(encodeBcd(month) |
                                      (yearIndex >= 100 ? Pcf8563::kCentury : 0)),
            encodeBcd(yearIndex % 100)};
}

}  // namespace simtest
