// The chip model's time counting: carries, the calendar, disturbed values, long gaps.
#include <gtest/gtest.h>

#include <limits>

#include "pcf8563/pcf8563.h"
#include "sim_test_support.h"

namespace simtest {
namespace {

// One row of the carry table, compared as raw register bytes so that flag and unimplemented bits
// count too. In the last row month 0x72 is December (0x12) plus the kept bits 0x60. It becomes
// January (0x01), the kept bits stay, and the year wrap sets the century flag 0x80, which gives
// 0xE1.
struct Carry {
    const char* name;
    TimeRegisters before;  // 02h..08h
    // Whole seconds, passed to the chip in a single elapse() call.
    std::uint64_t seconds;
    // Expected bytes at 02h..08h. Disturbed inputs are decoded as tens * 10 + units even when a
    // nibble exceeds 9: 0x5A is 60, at or above 59, and wraps, while 0x0F is 15 and steps to 16,
    // written back as proper BCD 0x16.
    TimeRegisters after;
};

// sec, min, hour, day, weekday, C|month, year
const Carry kCarries[] = {
    {"century flag clear to set",
     {0x59, 0x59, 0x23, 0x31, 5, 0x12, 0x99},
     1,
     {0x00, 0x00, 0x00, 0x01, 6, 0x81, 0x00}},
    {"century flag set to clear",
     {0x59, 0x59, 0x23, 0x31, 5, 0x92, 0x99},
     1,
     {0x00, 0x00, 0x00, 0x01, 6, 0x01, 0x00}},
    {"28 February of year 00 is followed by the 29th",
     {0x59, 0x59, 0x23, 0x28, 1, 0x82, 0x00},
     1,
     {0x00, 0x00, 0x00, 0x29, 2, 0x82, 0x00}},
    {"29 February to 1 March",
     {0x59, 0x59, 0x23, 0x29, 2, 0x82, 0x00},
     1,
     {0x00, 0x00, 0x00, 0x01, 3, 0x83, 0x00}},
    {"28 February of year 01 to 1 March",
     {0x59, 0x59, 0x23, 0x28, 3, 0x82, 0x01},
     1,
     {0x00, 0x00, 0x00, 0x01, 4, 0x83, 0x01}},
    {"28 February of year 96 is followed by the 29th",
     {0x59, 0x59, 0x23, 0x28, 3, 0x02, 0x96},
     1,
     {0x00, 0x00, 0x00, 0x29, 4, 0x02, 0x96}},
    {"30 April to 1 May",
     {0x59, 0x59, 0x23, 0x30, 2, 0x84, 0x24},
     1,
     {0x00, 0x00, 0x00, 0x01, 3, 0x85, 0x24}},
    {"31 January to 1 February",
     {0x59, 0x59, 0x23, 0x31, 3, 0x81, 0x24},
     1,
     {0x00, 0x00, 0x00, 0x01, 4, 0x82, 0x24}},
    {"30 September to 1 October",
     {0x59, 0x59, 0x23, 0x30, 1, 0x89, 0x24},
     1,
     {0x00, 0x00, 0x00, 0x01, 2, 0x90, 0x24}},
    {"weekday 6 wraps to 0",
     {0x59, 0x59, 0x23, 0x01, 6, 0x81, 0x00},
     1,
     {0x00, 0x00, 0x00, 0x02, 0, 0x81, 0x00}},
    {"BCD units carry into tens",
     {0x09, 0x19, 0x09, 0x09, 1, 0x09, 0x09},
     1,
     {0x10, 0x19, 0x09, 0x09, 1, 0x09, 0x09}},
    {"minute carry",
     {0x59, 0x19, 0x09, 0x09, 1, 0x09, 0x09},
     1,
     {0x00, 0x20, 0x09, 0x09, 1, 0x09, 0x09}},
    {"hour carry",
     {0x59, 0x59, 0x09, 0x09, 1, 0x09, 0x09},
     1,
     {0x00, 0x00, 0x10, 0x09, 1, 0x09, 0x09}},
    {"year 09 to 10",
     {0x59, 0x59, 0x23, 0x31, 4, 0x92, 0x09},
     1,
     {0x00, 0x00, 0x00, 0x01, 5, 0x81, 0x10}},
    {"voltage-low kept through a year carry",
     {0xD9, 0x59, 0x23, 0x31, 4, 0x12, 0x50},
     1,
     {0x80, 0x00, 0x00, 0x01, 5, 0x01, 0x51}},
    {"several carries in one elapse",
     {0x58, 0x59, 0x23, 0x31, 0, 0x12, 0x99},
     3,
     {0x01, 0x00, 0x00, 0x01, 1, 0x81, 0x00}},
    // Disturbed chips: decoded value at or above the last one wraps, below it steps on.
    {"seconds 5A wrap and carry",
     {0x5A, 0x00, 0x00, 0x01, 0, 0x01, 0x00},
     1,
     {0x00, 0x01, 0x00, 0x01, 0, 0x01, 0x00}},
    {"seconds 0F count on as 15",
     {0x0F, 0x00, 0x00, 0x01, 0, 0x01, 0x00},
     1,
     {0x16, 0x00, 0x00, 0x01, 0, 0x01, 0x00}},
    {"seconds 7F wrap",
     {0x7F, 0x00, 0x00, 0x01, 0, 0x01, 0x00},
     1,
     {0x00, 0x01, 0x00, 0x01, 0, 0x01, 0x00}},
    {"hours 3F wrap into the next day",
     {0x59, 0x59, 0x3F, 0x10, 3, 0x05, 0x24},
     1,
     {0x00, 0x00, 0x00, 0x11, 4, 0x05, 0x24}},
    {"day 31 of April wraps",
     {0x59, 0x59, 0x23, 0x31, 3, 0x04, 0x24},
     1,
     {0x00, 0x00, 0x00, 0x01, 4, 0x05, 0x24}},
    {"day 00 steps to 01",
     {0x59, 0x59, 0x23, 0x00, 3, 0x04, 0x24},
     1,
     {0x00, 0x00, 0x00, 0x01, 4, 0x04, 0x24}},
    {"month 00 has 31 days and steps to 01",
     {0x59, 0x59, 0x23, 0x31, 3, 0x00, 0x24},
     1,
     {0x00, 0x00, 0x00, 0x01, 4, 0x01, 0x24}},
    {"month 1F wraps into the next year",
     {0x59, 0x59, 0x23, 0x31, 3, 0x1F, 0x24},
     1,
     {0x00, 0x00, 0x00, 0x01, 4, 0x01, 0x25}},
    {"year FF wraps and toggles the century flag",
     {0x59, 0x59, 0x23, 0x31, 3, 0x92, 0xFF},
     1,
     {0x00, 0x00, 0x00, 0x01, 4, 0x01, 0x00}},
    {"weekday 7 wraps to 0",
     {0x59, 0x59, 0x23, 0x01, 7, 0x01, 0x00},
     1,
     {0x00, 0x00, 0x00, 0x02, 0, 0x01, 0x00}},
    {"unimplemented bits kept",
     {0x59, 0xD9, 0xE3, 0xF1, 0xFB, 0x72, 0x99},
     1,
     {0x00, 0x80, 0xC0, 0xC1, 0xFC, 0xE1, 0x00}},
};

TEST(Pcf8563Counting, CarriesAndCalendar) {
    for (const Carry& carry : kCarries) {
        SCOPED_TRACE(carry.name);
        Pcf8563 chip(withTime(carry.before));
        chip.elapse(carry.seconds * kSecond);
        EXPECT_EQ(hex(timeOf(chip.registers())), hex(carry.after));
        // The chip starts with an empty divider and whole seconds are added, so no fraction may be
        // left over.
        EXPECT_EQ(chip.subsecondNanoseconds(), 0U);
    }
}

TEST(Pcf8563Counting, CountsOnlyTheTimeRegisters) {
    const Pcf8563::Registers start = withTime({0x59, 0x59, 0x23, 0x31, 5, 0x12, 0x99});
    Pcf8563 chip(start);
    // 400 days from the last second of a year takes every time field through at least one carry,
    // the year included, so a carry that spilled into a neighbouring register would show up.
    chip.elapse(400 * 86400 * kSecond);
    // These are the registers on both sides of the time block 02h..08h.
    for (const std::size_t address : {0, 1, 9, 10, 11, 12, 13, 14, 15}) {
        EXPECT_EQ(chip.registers()[address], start[address]) << "register " << address;
    }
}

TEST(Pcf8563Counting, SubsecondPhaseAddsUp) {
    Pcf8563 chip(withTime({0x00, 0x00, 0x00, 0x01, 6, 0x81, 0x00}));
    chip.elapse(600000000);
    EXPECT_EQ(chip.registers()[Pcf8563::kVlSeconds], 0x00);
    // 0.6 s + 0.6 s makes 1.2 s: one tick, with 0.2 s carried over into the next second.
    chip.elapse(600000000);
    EXPECT_EQ(chip.registers()[Pcf8563::kVlSeconds], 0x01);
    EXPECT_EQ(chip.subsecondNanoseconds(), 200000000U);
    // Brings the phase to 0.999999999 s, the largest value that must not tick yet. The single
    // nanosecond below completes the second and returns the phase to zero.
    chip.elapse(799999999);
    EXPECT_EQ(chip.registers()[Pcf8563::kVlSeconds], 0x01);
    chip.elapse(1);
    EXPECT_EQ(chip.registers()[Pcf8563::kVlSeconds], 0x02);
    EXPECT_EQ(chip.subsecondNanoseconds(), 0U);
}

TEST(Pcf8563Counting, VoltageLowKeptWhileCounting) {
    Pcf8563 chip(withTime({0x80 | 0x12, 0x34, 0x05, 0x28, 3, 0x82, 0x23}));
    // The steps add up on the same chip, from one second to ten years of 365 days in one call, so
    // the flag is checked after short and long jumps alike.
    for (const std::uint64_t step :
         {kSecond, 59 * kSecond, 86400 * kSecond, 3650 * 86400 * kSecond}) {
        chip.elapse(step);
        EXPECT_NE(chip.registers()[Pcf8563::kVlSeconds] & Pcf8563::kVoltageLow, 0) << step;
    }
    // The opposite direction: counting must not raise a flag that was clear at the beginning.
    Pcf8563 clear(withTime({0x12, 0x34, 0x05, 0x28, 3, 0x82, 0x23}));
    clear.elapse(3650 * 86400 * kSecond);
    EXPECT_EQ(clear.registers()[Pcf8563::kVlSeconds] & Pcf8563::kVoltageLow, 0);
}

TEST(Pcf8563Counting, StopBitHoldsTheTime) {
    Pcf8563::Registers registers = withTime({0x30, 0x00, 0x00, 0x01, 6, 0x81, 0x00});
    registers[Pcf8563::kControlStatus1] = Pcf8563::kStop;
    Pcf8563 chip(registers);
    // Neither the 5 whole seconds nor the 500 ns are counted or remembered, so the full register
    // set stays equal and the divider stays at zero.
    chip.elapse(5 * kSecond + 500);
    EXPECT_EQ(chip.registers(), registers);
    EXPECT_EQ(chip.subsecondNanoseconds(), 0U);

    // The stop bit is cleared over the bus: the first byte is the pointer, the second the new
    // register value. Counting resumes from an empty divider, so exactly one second later 30 has
    // become 31.
    chip.start(false);
    chip.write(Pcf8563::kControlStatus1);
    chip.write(0x00);
    chip.stop();
    chip.elapse(kSecond);
    EXPECT_EQ(chip.registers()[Pcf8563::kVlSeconds], 0x31);
}

// Several long runs: the one-call result against the chip's calendar computed from scratch.
TEST(Pcf8563Counting, LongElapseMatchesTheCalendar) {
    struct LongRun {
        const char* name;
        TimeRegisters start;
        // Total time for one elapse() call. The largest 64-bit value is 18446744073 s and
        // 709551615 ns, more than 584 years, so it passes through the two-century flag cycle more
        // than twice.
        std::uint64_t nanoseconds;
    };
    const LongRun runs[] = {
        {"ten years",
         {0x27, 0x45, 0x13, 0x15, 5, 0x83, 0x24},
         3653ULL * 86400 * kSecond + 123 * kSecond},
        {"ten years from the last second of year 99",
         {0x59, 0x59, 0x23, 0x31, 5, 0x12, 0x99},
         3653ULL * 86400 * kSecond + kSecond},
        {"two hundred and fifty years",
         {0x00, 0x00, 0x12, 0x29, 4, 0x82, 0x24},
         (kCycleDays + 50 * 365 + 12) * 86400 * kSecond + 43199 * kSecond},
        {"the longest elapse",
         {0x01, 0x02, 0x03, 0x04, 2, 0x05, 0x06},
         std::numeric_limits<std::uint64_t>::max()},
    };
    for (const LongRun& run : runs) {
        SCOPED_TRACE(run.name);
        Pcf8563 chip(withTime(run.start));
        chip.elapse(run.nanoseconds);
        const std::uint64_t seconds = run.nanoseconds / kSecond;
        // Position of the start time within the cycle formed by the two-digit year and the century
        // flag, in seconds. Adding the elapsed seconds cannot overflow, since even the longest run
        // is below 2^35 s.
        const std::uint64_t from = cycleSeconds(run.start);
        // Counts the midnights crossed, not the full days elapsed. From 23:59:59, 3653 days and 1
        // s cross 3654 midnights, which a plain division of the elapsed seconds would put at 3653.
        const std::uint64_t days = (from + seconds) / 86400 - from / 86400;
        // The weekday is a counter of its own and not derived from the date, so it is advanced
        // from its start value: (5 + 3654) % 7 = 5 for the run that starts in the last second of
        // year 99.
        const auto weekday = static_cast<unsigned>((run.start[4] + days) % 7);
        EXPECT_EQ(hex(timeOf(chip.registers())), hex(timeAtCycleSeconds(from + seconds, weekday)));
        // The divider began at zero, so what remains is the part of the run below one second:
        // 709551615 ns for the longest one.
        EXPECT_EQ(chip.subsecondNanoseconds(), run.nanoseconds % kSecond);
    }
}

// The day-at-a-time path against plain one-second steps, also from disturbed values that
// only settle at their first carry.
TEST(Pcf8563Counting, LongElapseEqualsStepping) {
    const TimeRegisters starts[] = {
        {0x30, 0x15, 0x22, 0x27, 1, 0x82, 0x00},  // across 29 February of year 00
        {0x07, 0x59, 0x23, 0x30, 2, 0x12, 0x99},  // across the century
        {0x7F, 0x7F, 0x3F, 0x3F, 7, 0x1F, 0xFF},  // every field out of range
        {0x45, 0x0A, 0x2F, 0x00, 3, 0x00, 0xA3},
    };
    // More than three days, so whole days can be jumped with a remainder of 17 s, yet short enough
    // to step through. From 27 February of year 00 it reaches 1 March by way of the 29th.
    const std::uint64_t seconds = 3 * 86400 + 17;
    for (const TimeRegisters& start : starts) {
        // The starts have no names, so the register bytes identify a failing case.
        SCOPED_TRACE(hex(start));
        Pcf8563 jumping(withTime(start));
        Pcf8563 stepping(withTime(start));
        // The jump must settle disturbed fields just as stepping does. In the third start the
        // first second already turns 7F 7F 3F 3F 07 1F FF into 00 00 00 01 00 81 00, and the days
        // that follow must be counted from there.
        jumping.elapse(seconds * kSecond);
        // The reference: 259217 calls of one second, so no call is long enough to contain a whole
        // day.
        for (std::uint64_t i = 0; i < seconds; ++i) stepping.elapse(kSecond);
        EXPECT_EQ(hex(timeOf(jumping.registers())), hex(timeOf(stepping.registers())));
    }
}

}  // namespace
}  // namespace simtest
