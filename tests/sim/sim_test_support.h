// Helpers of the chip model tests: time registers, scratch directories, file bytes, and a
// calendar of the chip's own rule to check long runs against.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pcf8563/pcf8563.h"

namespace simtest {

using sim::Pcf8563;

// Registers 02h..08h: seconds, minutes, hours, days, weekdays, century/months, years.
using TimeRegisters = std::array<std::uint8_t, 7>;

TimeRegisters timeOf(const Pcf8563::Registers& registers);
// A fresh chip's registers with the time registers replaced.
Pcf8563::Registers withTime(const TimeRegisters& time);
std::string hex(const TimeRegisters& time);

constexpr std::uint64_t kSecond = 1000000000ULL;

// A directory of its own under the system's temporary directory, removed with its contents.
class ScratchDir {
public:
    ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

std::vector<std::uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Seconds since 1900-01-01 00:00:00 (century flag clear, year 00) in the chip's calendar
// (every fourth year a leap year), within its 200-year cycle; and back again.
std::uint64_t cycleSeconds(const TimeRegisters& time);
TimeRegisters timeAtCycleSeconds(std::uint64_t seconds, unsigned weekday);
constexpr std::uint64_t kCycleDays = 200 * 365 + 50;

}  // namespace simtest
