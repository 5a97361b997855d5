#include "e2e_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace e2e {

namespace {

std::uint8_t bcd(int v) { return static_cast<std::uint8_t>((v / 10) * 16 + v % 10); }

// Day of the week from the date, 0 = Sunday (Zeller's congruence, independent of the system).
int weekday(int year, int month, int day) {
    if (month < 3) {
        month += 12;
        year -= 1;
    }
    const int h = (day + 13 * (month + 1) / 5 + year % 100 + year % 100 / 4 + year / 400 -
                   2 * (year / 100)) % 7;
    return ((h + 6) % 7 + 7) % 7;
}

}  // namespace

void HostBoardTest::SetUp() {
    char pattern[] = "/tmp/clockfw-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    image = dir + "/rtc.img";
}

void HostBoardTest::TearDown() { std::filesystem::remove_all(dir); }

void HostBoardTest::writeChip(const sim::Pcf8563::Registers& registers) {
    sim::Pcf8563 chip(registers);
    std::string error;
    ASSERT_TRUE(sim::saveImage(image, sim::imageOf(chip, sim::wallClockNs()), error)) << error;
}

sim::Pcf8563::Registers HostBoardTest::readChip() const {
    sim::ChipImage loaded{};
    std::string error;
    EXPECT_EQ(sim::loadImage(image, loaded, error), sim::ImageLoad::Loaded) << error;
    return sim::chipAt(loaded, sim::wallClockNs()).registers();
}

std::string HostBoardTest::fileBytes() const {
    std::ifstream in(image, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

sim::Pcf8563::Registers chipHolding(int year, int month, int day, int hour, int minute,
                                    int second) {
    sim::Pcf8563::Registers r{};
    r[2] = bcd(second);
    r[3] = bcd(minute);
    r[4] = bcd(hour);
    r[5] = bcd(day);
    r[6] = static_cast<std::uint8_t>(weekday(year, month, day));
    r[7] = static_cast<std::uint8_t>(bcd(month) | (year >= 2000 ? 0x80 : 0));
    r[8] = bcd(year % 100);
    return r;
}

}  // namespace e2e
