// Chip image files prepared for a test: a chosen UTC time in the registers.
#pragma once

#include <cstdint>
#include <string>

#include "pcf8563/bcd.h"
#include "pcf8563/image.h"
#include "pcf8563/pcf8563.h"

namespace emutest {

struct ChipTime {
    unsigned year, month, day, hour, minute, second, weekday;
};

using sim::encodeBcd;

inline sim::Pcf8563::Registers chipRegisters(const ChipTime& t) {
    sim::Pcf8563::Registers registers{};
    registers[sim::Pcf8563::kVlSeconds] = encodeBcd(t.second);
    registers[sim::Pcf8563::kMinutes] = encodeBcd(t.minute);
    registers[sim::Pcf8563::kHours] = encodeBcd(t.hour);
    registers[sim::Pcf8563::kDays] = encodeBcd(t.day);
    registers[sim::Pcf8563::kWeekdays] = static_cast<std::uint8_t>(t.weekday);
    registers[sim::Pcf8563::kCenturyMonths] = static_cast<std::uint8_t>(
        encodeBcd(t.month) | (t.year >= 2000 ? sim::Pcf8563::kCentury : 0));
    registers[sim::Pcf8563::kYears] = encodeBcd(t.year % 100);
    return registers;
}

// Saved a little in the future: the chip then starts exactly at its registers however long
// the emulator takes to load it (a chip saved later than now has not counted yet).
inline bool writeChipImage(const std::string& path, const sim::Pcf8563::Registers& registers) {
    std::string error;
    constexpr std::int64_t kAhead = 30'000'000'000;
    return sim::saveImage(path, sim::ChipImage{registers, sim::wallClockNs() + kAhead}, error);
}

inline sim::Pcf8563::Registers loadChipRegisters(const std::string& path) {
    sim::ChipImage image{};
    std::string error;
    if (sim::loadImage(path, image, error) != sim::ImageLoad::Loaded) {
        return {};
    }
    return image.registers;
}

}  // namespace emutest
