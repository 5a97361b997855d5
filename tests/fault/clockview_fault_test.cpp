/*
 * Runs the display program on the simulated board and checks what its passes print, and what
 * reaches the bus, when the clock chip cannot be read. A fault applied before display() meets the
 * chip's registration, while the list given to display() sets the fault for the reading of each
 * pass. The chip must be on the bus before apply(), which changes only a chip already there.
 * Output is compared whole, so a wrong pass or a stray character fails.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "fault_board.h"

namespace faults {
namespace {

// 2000-02-29 12:34:56 UTC, century flag set.
const Registers kLeapDay = {0, 0, 0x56, 0x34, 0x12, 0x29, 0x02, 0x82, 0x00};
// The chip model does not count by itself, so every good pass prints this same text.
const std::string kChipPass = "\rTue, 29 Feb 2000 12:34:56   ";

// Uptime is shown as seconds since 1970 began: 61 gives 00:01:01. The date is fixed, so this holds
// only below 86400 seconds.
std::string uptimePass(std::uint32_t seconds) {
    char line[64];
    std::snprintf(line, sizeof line, "\rThu, 01 Jan 1970 %02u:%02u:%02u   ", seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
    return line;
}

// Counts by the bytes asked for, not received, so a read cut to six bytes still counts.
std::size_t timeReads(const testboard::ChipOnBus& bus) {
    std::size_t reads = 0;
    for (const auto& t : bus.transfers()) reads += t.asked == 7 ? 1 : 0;
    return reads;
}

class ClockviewFaultTest : public FaultTest {};

TEST_F(ClockviewFaultTest, AFailedReadingShowsUptimeForThatPassOnly) {
    for (const Fault fault : {Fault::NoAnswer, Fault::SixBytes, Fault::BusHeld, Fault::NoHeap}) {
        SCOPED_TRACE(nameOf(fault));
        // Each fault needs a new board, because SetUp() runs only once for the whole loop.
        freshStart();
        testboard::setMilliseconds(61000);  // an uptime that is not the chip's time
        auto& bus = chip(kLeapDay);
        std::vector<std::uint32_t> uptimes;
        const std::string out = display({Fault::None, fault, fault, Fault::None}, uptimes);
        ASSERT_EQ(uptimes.size(), 4u);
        EXPECT_EQ(out, kChipPass + uptimePass(uptimes[1]) + uptimePass(uptimes[2]) + kChipPass);
        // Passes start about 500 ms apart: from 61000 ms, the two faulted readings fall near 61500
        // and 62000, so in seconds 61 and 62.
        EXPECT_EQ(uptimes[2], uptimes[1] + 1) << "the fallback counts on with the uptime";
        // Registration, then a burst read for every pass whose reading reached the chip.
        const bool reached = fault == Fault::NoAnswer || fault == Fault::SixBytes;
        EXPECT_EQ(timeReads(bus), reached ? 4u : 2u);
    }
}

TEST_F(ClockviewFaultTest, AChipSilentAtStartIsNotAskedAgain) {
    auto& bus = chip(kLeapDay);
    apply(Fault::NoAnswer);  // for the registration
    std::vector<std::uint32_t> uptimes;
    const std::string out = display({Fault::None, Fault::None, Fault::None}, uptimes);
    // Readings at 0, 500 and 1000 ms give whole seconds 0, 0 and 1.
    EXPECT_EQ(out, uptimePass(0) + uptimePass(0) + uptimePass(1));
    EXPECT_EQ(bus.transfers().size(), 1u) << "the chip answers now, but has no driver";
}

TEST_F(ClockviewFaultTest, ABusHeldAtStartLeavesNoDriver) {
    auto& bus = chip(kLeapDay);
    apply(Fault::BusHeld);
    std::vector<std::uint32_t> uptimes;
    const std::string out = display({Fault::None, Fault::None}, uptimes);
    ASSERT_EQ(uptimes.size(), 2u);
    // The reported uptimes are used instead of fixed numbers, so the check does not depend on how
    // long the held bus delays the program.
    EXPECT_EQ(out, uptimePass(uptimes[0]) + uptimePass(uptimes[1]));
    EXPECT_TRUE(bus.transfers().empty());
}

TEST_F(ClockviewFaultTest, NoHeapFromTheStartShowsOnlyUptime) {
    auto& bus = chip(kLeapDay);
    apply(Fault::NoHeap);
    std::vector<std::uint32_t> uptimes;
    const std::string out = display({Fault::NoHeap, Fault::NoHeap, Fault::NoHeap}, uptimes);
    EXPECT_EQ(out, uptimePass(0) + uptimePass(0) + uptimePass(1));
    EXPECT_EQ(timeReads(bus), 0u) << "without the record, time() does not touch the chip";
}

TEST_F(ClockviewFaultTest, VoltageLowIsNotPartOfTheTimeAndStaysSet) {
    Registers low = kLeapDay;
    // Sets the top bit of the seconds register: 0x56 becomes 0xD6, yet the display must still show
    // 56.
    low[2] |= 0x80;
    auto& bus = chip(low);
    std::vector<std::uint32_t> uptimes;
    EXPECT_EQ(display({Fault::None, Fault::None}, uptimes), kChipPass + kChipPass);
    EXPECT_EQ(bus.chip().registers()[2], 0xD6) << "the display never writes the chip";
}

}  // namespace
}  // namespace faults
