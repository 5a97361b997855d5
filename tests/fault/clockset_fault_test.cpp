#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "fault_board.h"
#include "support/console_texts.h"

namespace faults {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

using texts::kAccepted;
using texts::kDatePrompt;
using texts::kTimePrompt;
const std::string& kClosing = texts::kDoneBanner;

// 2010-07-01 16:20:30 UTC, a Thursday: 12:20:30 daylight time in the default zone.
const Registers kSummer2010 = {0, 0, 0x30, 0x20, 0x16, 0x01, 0x04, 0x87, 0x10};

// Keep the zone, then 2031-06-15 10:20:30 daylight time: 14:20:30 UTC, a Sunday.
const std::string kSetting = std::string("\r") + std::string(10, '\b') + "2031/06/15\r" +
                             std::string(8, '\b') + "10:20:30\r";
const zel::time_t kSetMoment = 1939299630;
const std::vector<std::uint8_t> kSetRegisters = {0x30, 0x20, 0x14, 0x15, 0x00, 0x86, 0x31};

std::vector<std::uint8_t> timeRegisters(testboard::ChipOnBus& bus) {
    const Registers& r = bus.chip().registers();
    return {r.begin() + 2, r.begin() + 9};
}

class ClocksetFaultTest : public FaultTest {};

TEST_F(ClocksetFaultTest, FaultsOnTheBus) {
    const std::vector<std::uint8_t> untouched(kSummer2010.begin() + 2, kSummer2010.begin() + 9);
    const struct {
        Fault reading;
        Fault writing;
        const char* defaults;  // the date and the time offered
        bool chipSet;
    } cases[] = {
        {Fault::None, Fault::None, "2010/07/01 12:20:30", true},
        // A reading that fails gives the system time: 0, in 1969 at +05:00.
        {Fault::NoAnswer, Fault::None, "1969/12/31 19:00:00", true},
        {Fault::SixBytes, Fault::None, "1969/12/31 19:00:00", true},
        {Fault::BusHeld, Fault::None, "1969/12/31 19:00:00", true},
        {Fault::NoHeap, Fault::None, "1969/12/31 19:00:00", true},
        // A write that is lost says nothing about it; the system time is set all the same.
        {Fault::None, Fault::NoAnswer, "2010/07/01 12:20:30", false},
        {Fault::None, Fault::BusHeld, "2010/07/01 12:20:30", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("reading: ") + nameOf(c.reading) +
                     ", writing: " + nameOf(c.writing));
        freshStart();
        auto& bus = chip(kSummer2010);
        const std::string defaults = c.defaults;
        const std::string out = dialogue(kSetting, {c.reading, Fault::None, c.writing});
        EXPECT_THAT(out, HasSubstr(kDatePrompt + defaults.substr(0, 10)));
        EXPECT_THAT(out, HasSubstr(kTimePrompt + defaults.substr(11)));
        EXPECT_THAT(out, EndsWith("10:20:30" + kAccepted + kClosing));
        EXPECT_EQ(timeRegisters(bus), c.chipSet ? kSetRegisters : untouched);
        EXPECT_EQ(systemTime(), kSetMoment);
    }
}

TEST_F(ClocksetFaultTest, AChipSilentAtStartIsNeitherReadNorWritten) {
    auto& bus = chip(kSummer2010);
    apply(Fault::NoAnswer);  // for the registration; the chip answers from the zone's Enter on
    const std::string out = dialogue(kSetting, {Fault::None});
    EXPECT_THAT(out, HasSubstr(kDatePrompt + "1969/12/31"));
    EXPECT_EQ(bus.transfers().size(), 1u);
    EXPECT_EQ(timeRegisters(bus),
              std::vector<std::uint8_t>(kSummer2010.begin() + 2, kSummer2010.begin() + 9));
    EXPECT_EQ(systemTime(), kSetMoment);
}

TEST_F(ClocksetFaultTest, VoltageLowIsClearedOnlyByASetting) {
    Registers low = kSummer2010;
    low[2] |= 0x80;
    const struct {
        std::string keys;
        std::uint8_t seconds;  // register 02h afterwards
    } cases[] = {
        {kSetting, 0x30},
        {"\r" + std::string(10, '\b') + "1969/01/01\r", 0xB0},  // refused: nothing written
    };
    for (const auto& c : cases) {
        freshStart();
        auto& bus = chip(low);
        const std::string out = dialogue(c.keys, {});
        EXPECT_THAT(out, HasSubstr(kDatePrompt + "2010/07/01"))
            << "the flag is not part of the time";
        EXPECT_EQ(bus.chip().registers()[2], c.seconds);
    }
}

}  // namespace
}  // namespace faults
