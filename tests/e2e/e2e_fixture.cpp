/*
 * Gives each test a new folder under /tmp and turns register values into a chip image there and
 * back. Both directions use the wall clock: writeChip() saves the chip as of now, and readChip()
 * carries the loaded one forward to now, so a running chip reads later than it was written.
 */
#include "e2e_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pcf8563/chip_date.h"

namespace e2e {

void HostBoardTest::SetUp() {
    // mkdtemp() writes the folder's name over the X's, so the pattern must be a writable array.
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
    const auto u = [](int v) { return static_cast<unsigned>(v); };
    sim::encodeChipDate({u(year), u(month), u(day), u(hour), u(minute), u(second), 0}, false, r);
    return r;
}

}  // namespace e2e
