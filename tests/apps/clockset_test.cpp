/*
 * Plays the clock-setting dialogue from power-on to halt with scripted keys, then checks the
 * console text, the zone left in zel::_timezone and the bytes sent to a simulated PCF8563. Tests
 * that need a chip put one on the bus before run(), which queues the keys, lets main run until it
 * halts and collects the output. The questions come in the order zone, date, time, so a key string
 * is one answer per question, joined in that order; a refused date or time ends the dialogue
 * early.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caltime/time.h"
#include "kit/app.h"
#include "rtc/rtc.h"
#include "support/chip_bus.h"
#include "support/console_texts.h"
#include "support/power_on.h"
#include "support/test_board.h"

namespace {

using testboard::powerOn;
using ::testing::HasSubstr;
using ::testing::Not;
using Registers = sim::Pcf8563::Registers;

using namespace texts;  // the console texts by their names

// 2010-07-01 16:20:30 UTC, a Thursday: 12:20:30 daylight time in the default zone.
const Registers kSummer2010 = {0, 0, 0x30, 0x20, 0x16, 0x01, 0x04, 0x87, 0x10};

// Keys that erase a default of `length` characters (cursor at its end) and type an answer.
std::string answer(const std::string& text, std::size_t length) {
    // The backspaces must match the width of the default: 6 for "+05:00", 10 for "2010/07/01", 8
    // for "12:20:30". With an empty text the line is erased before the carriage return, unlike
    // kEnter, which accepts the default as it stands.
    return std::string(length, '\b') + text + "\r";
}
std::string zone(const std::string& text) { return answer(text, 6); }
std::string date(const std::string& text) { return answer(text, 10); }
std::string timeOfDay(const std::string& text) { return answer(text, 8); }
const std::string kEnter = "\r";

class ClocksetTest : public ::testing::Test {
protected:
    void SetUp() override { powerOn(); }
    // The zone is a global that the dialogue and the cases change, so it is put back before the
    // next test.
    void TearDown() override { zel::_timezone = testboard::kStartZone; }

    // Runs the dialogue to its closing loop with the given keys; answers the console output.
    std::string run(const std::string& keys) {
        testboard::setConsoleInput(keys);
        // The closing loop is left by an exception; catching it here lets the output still be
        // read.
        EXPECT_THROW(zel::app::main(), testboard::Halted);
        return testboard::takeConsoleOutput();
    }

    // Picks the transfers that ask for no bytes back; a register read also sends an address but
    // asks for more than zero.
    static std::vector<testboard::Transfer> writes(const testboard::ChipOnBus& bus) {
        std::vector<testboard::Transfer> found;
        for (const auto& t : bus.transfers()) {
            if (t.asked == 0) found.push_back(t);
        }
        return found;
    }
};

TEST_F(ClocksetTest, AcceptingEveryDefaultKeepsTheReading) {
    testboard::ChipOnBus bus(kSummer2010);
    const std::string out = run(kEnter + kEnter + kEnter);
    EXPECT_EQ(out, kWriterBanner + kZonePrompt + "+05:00" + kAccepted + kDatePrompt + "2010/07/01" +
                       kAccepted + kTimePrompt + "12:20:30" + kAccepted + kDoneBanner);
    EXPECT_EQ(zel::_timezone, 18000);
    ASSERT_EQ(writes(bus).size(), 1u);
    // The first byte is the register address 2, then come seconds, minutes, hours, day, weekday,
    // month and year in BCD. 0x87 is July with the century bit 0x80 set, which stands for 20xx.
    // The size assertion above keeps index 0 valid.
    EXPECT_EQ(writes(bus)[0].sent,
              (std::vector<std::uint8_t>{0x02, 0x30, 0x20, 0x16, 0x01, 0x04, 0x87, 0x10}));
}

// Zones count seconds west of UTC, so "-05:30" lies east: 16:20:30 UTC + 5:30 + 1 hour of daylight
// time gives 22:50:30. The moment itself is unchanged, so the chip gets the same bytes as when
// every default is accepted.
TEST_F(ClocksetTest, ChangingOnlyTheZoneKeepsTheUtcTime) {
    testboard::ChipOnBus bus(kSummer2010);
    const std::string out = run(zone("-05:30") + kEnter + kEnter);
    EXPECT_THAT(out, HasSubstr(kDatePrompt + "2010/07/01" + kAccepted));
    EXPECT_THAT(out, HasSubstr(kTimePrompt + "22:50:30" + kAccepted))
        << "the defaults follow the new zone, daylight time included";
    EXPECT_EQ(zel::_timezone, -19800);
    ASSERT_EQ(writes(bus).size(), 1u);
    EXPECT_EQ(writes(bus)[0].sent,
              (std::vector<std::uint8_t>{0x02, 0x30, 0x20, 0x16, 0x01, 0x04, 0x87, 0x10}));
}

// Minutes left out are kept from the default: "-3" over -05:30 gives -(3 * 3600 + 1800) = -12600.
// The sign counts even when the hour is zero, as in "-00:30". An answer that does not start with
// an hour, such as ":45" or "x", leaves the zone as it was.
TEST_F(ClocksetTest, ZoneAnswersAndTheirSigns) {
    const struct {
        std::int32_t before;
        const char* keys;
        std::int32_t after;
    } cases[] = {
        {18000, "+05:30", 19800}, {18000, "-05:30", -19800}, {18000, "-00:30", -1800},
        {18000, "+00:00", 0},     {18000, "+12:59", 46740},  {18000, "-3", -10800},
        {-19800, "-3", -12600},   {18000, "3", 10800},       {18000, " -12:00", -43200},
        {18000, "", 18000},       {-1800, ":45", -1800},     {12600, "x", 12600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        powerOn();
        zel::_timezone = c.before;
        // The zone is answered, then the date is refused so that nothing is set.
        const std::string out = run(zone(c.keys) + date("1969/01/01"));
        EXPECT_EQ(zel::_timezone, c.after);
        // An unchanged zone alone would not tell a default kept silently from a refused answer, so
        // both messages are ruled out too.
        EXPECT_THAT(out, Not(HasSubstr("Bad hours")));
        EXPECT_THAT(out, Not(HasSubstr("Bad minutes")));
    }
}

// The offset -43259 is 12 hours and 59 seconds east; the seconds are dropped and "-12:00" is
// shown.
TEST_F(ClocksetTest, ZoneDefaultsShowSignHoursAndMinutes) {
    const struct {
        std::int32_t zone;
        const char* shown;
    } cases[] = {{18000, "+05:00"}, {12600, "+03:30"}, {-19800, "-05:30"},
                 {-1800, "-00:30"}, {0, "+00:00"},     {-43259, "-12:00"}};
    for (const auto& c : cases) {
        powerOn();
        zel::_timezone = c.zone;
        const std::string out = run(kEnter + date("1969/01/01"));
        EXPECT_THAT(out, HasSubstr(kZonePrompt + c.shown + kAccepted)) << c.zone;
    }
}

// The eleven-digit answer is held at the largest 32-bit value instead of wrapping round to a
// number that might pass the range check.
TEST_F(ClocksetTest, RefusedZoneReportsAndGoesOnToTheDate) {
    const struct {
        const char* keys;
        const char* message;
    } cases[] = {
        {"13:00", "\r\nBad hours: 13 is not within range -12..+12\r\n"},
        {"-13:00", "\r\nBad hours: -13 is not within range -12..+12\r\n"},
        {"05:60", "\r\nBad minutes: 60 is not within range 0..59\r\n"},
        {"05:-30", "\r\nBad minutes: -30 is not within range 0..59\r\n"},
        {"99999999999", "\r\nBad hours: 2147483647 is not within range -12..+12\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        powerOn();
        testboard::ChipOnBus bus(kSummer2010);
        const std::string out = run(zone(c.keys) + kEnter + kEnter);
        EXPECT_THAT(out, HasSubstr(std::string(c.message) + kDatePrompt + "2010/07/01"));
        EXPECT_EQ(zel::_timezone, 18000);
        EXPECT_EQ(writes(bus).size(), 1u) << "the dialogue goes on and sets the clock";
    }
}

// The year is judged before the month and day, so 2040/13/32 reports the year. The last two cases
// pass every field check and fail as UTC moments: 00:30 on 1970/01/01, one hour east, is 23:30 on
// 31 December 1969. Matching the end of the output shows that no question follows a refusal.
TEST_F(ClocksetTest, RefusedDateOrTimeSetsNothing) {
    const struct {
        std::string keys;
        const char* message;
    } cases[] = {
        {kEnter + date("1969/12/31"), "Bad year: 1969 is not within range 1970..2038\r\n"},
        {kEnter + date("2040/13/32"), "Bad year: 2040 is not within range 1970..2038\r\n"},
        {kEnter + date("2020/13/01"), "Bad month: 13 is not within range 1..12\r\n"},
        {kEnter + date("2020/00/01"), "Bad month: 0 is not within range 1..12\r\n"},
        {kEnter + date("2020/02/32"), "Bad day: 32 is not within range 1..31\r\n"},
        {kEnter + date("2020/2/-1"), "Bad day: -1 is not within range 1..31\r\n"},
        {kEnter + kEnter + timeOfDay("24:00:00"), "Bad hour: 24 is not within range 0..23\r\n"},
        {kEnter + kEnter + timeOfDay("12:60"), "Bad minute: 60 is not within range 0..59\r\n"},
        {kEnter + kEnter + timeOfDay("23:59:60"), "Bad second: 60 is not within range 0..59\r\n"},
        {kEnter + date("2038/01/19") + timeOfDay("03:14:08"),
         "Bad time: 2038/01/19 03:14:08 is not within range 1970/01/01 00:00:00..2038/01/19 "
         "03:14:07 UTC\r\n"},
        {zone("-01:00") + date("1970/01/01") + timeOfDay("00:30:00"),
         "Bad time: 1970/01/01 00:30:00 is not within range 1970/01/01 00:00:00..2038/01/19 "
         "03:14:07 UTC\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        powerOn();
        testboard::ChipOnBus bus(kSummer2010);
        const std::string out = run(c.keys);
        EXPECT_THAT(out, testing::EndsWith(c.message + kDoneBanner));
        EXPECT_TRUE(writes(bus).empty());
    }
}

// A day is checked against 1..31, not against the length of its month, so 31 February gets through
// to the conversion while 32 is refused above.
TEST_F(ClocksetTest, AnswersSetTheChipToTheirUtcMoment) {
    const struct {
        std::string keys;
        std::vector<std::uint8_t> written;
    } cases[] = {
        // Standard time in March before the last Sunday: 14:07:33 + 5 h, a Friday.
        {kEnter + date("2024/03/15") + timeOfDay("14:07:33"),
         {0x02, 0x33, 0x07, 0x19, 0x15, 0x05, 0x83, 0x24}},
        // Leading zeros are decimal; daylight time in July: 08:09:00 + 4 h.
        {kEnter + kEnter + timeOfDay("08:09:00"), {0x02, 0x00, 0x09, 0x12, 0x01, 0x04, 0x87, 0x10}},
        // A partial answer changes only what it gives: the hour 7, minute and second kept.
        {kEnter + kEnter + answer("7:xx", 8), {0x02, 0x30, 0x20, 0x11, 0x01, 0x04, 0x87, 0x10}},
        // The year alone; 2031-07-01 is a Tuesday.
        {kEnter + answer("2031", 10) + kEnter, {0x02, 0x30, 0x20, 0x16, 0x01, 0x02, 0x87, 0x31}},
        // 31 February carries into March: 2023-03-03 05:00 UTC, a Friday.
        {kEnter + date("2023/02/31") + timeOfDay("00:00:00"),
         {0x02, 0x00, 0x00, 0x05, 0x03, 0x05, 0x83, 0x23}},
        // East of UTC in the first hour of 1970 still inside the range.
        {zone("-01:00") + date("1970/01/01") + timeOfDay("01:00:00"),
         {0x02, 0x00, 0x00, 0x00, 0x01, 0x04, 0x01, 0x70}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        powerOn();
        testboard::ChipOnBus bus(kSummer2010);
        run(c.keys);
        ASSERT_EQ(writes(bus).size(), 1u);
        EXPECT_EQ(writes(bus)[0].sent, c.written);
    }
}

// A line feed counts as Enter too: '\r' answers the zone, '\n' the date and the last '\r' the
// time.
TEST_F(ClocksetTest, CrLfTerminalAnswersTheNextQuestionWithItsDefault) {
    testboard::ChipOnBus bus(kSummer2010);
    const std::string out = run("\r\n\r");
    EXPECT_EQ(out, kWriterBanner + kZonePrompt + "+05:00" + kAccepted + kDatePrompt + "2010/07/01" +
                       kAccepted + kTimePrompt + "12:20:30" + kAccepted + kDoneBanner);
    EXPECT_EQ(writes(bus).size(), 1u);
}

// The dialogue gives up before its first prompt, so no keys are queued.
TEST_F(ClocksetTest, NoHeapMeansNoQuestions) {
    testboard::ChipOnBus bus(kSummer2010);
    testboard::setHeapLimit(0);
    EXPECT_EQ(run(""), kWriterBanner + kDoneBanner);
    EXPECT_TRUE(writes(bus).empty());
}

// Count 0 less five hours is 19:00 on 31 December 1969. Two Enters suffice, because the refused
// date ends the dialogue before the time question.
TEST_F(ClocksetTest, WithoutChipTheDefaultsComeFromTheSystemTime) {
    // The unset system time in a zone west of UTC lies in 1969: shown, and refused when accepted.
    const std::string out = run(kEnter + kEnter);
    EXPECT_THAT(out, HasSubstr(kDatePrompt + "1969/12/31" + kAccepted));
    EXPECT_THAT(out, testing::EndsWith("Bad year: 1969 is not within range 1970..2038\r\n" +
                                       kDoneBanner));
}

}  // namespace
