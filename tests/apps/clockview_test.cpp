#include <gtest/gtest.h>

#include <string>

#include "kit/app.h"
#include "support/chip_bus.h"
#include "support/console_texts.h"
#include "support/test_board.h"

namespace {

const std::string& kBanner = texts::kReaderBanner;

// Runs clockview for the given number of display passes and answers its console output.
std::string runPasses(std::uint32_t passes) {
    testboard::setSleepBudget(passes);
    EXPECT_THROW(zel::app::main(), testboard::Halted);
    return testboard::takeConsoleOutput();
}

std::string pass(const std::string& date) { return "\r" + date + "   "; }

class ClockviewTest : public ::testing::Test {
protected:
    void SetUp() override { testboard::reset(); }
};

TEST_F(ClockviewTest, ShowsTheChipTimeOnOneLineTwiceASecond) {
    testboard::ChipOnBus bus({0, 0, 0x56, 0x34, 0x12, 0x29, 0x02, 0x82, 0x00});
    const std::string out = runPasses(3);
    EXPECT_EQ(out, kBanner + pass("Tue, 29 Feb 2000 12:34:56") + pass("Tue, 29 Feb 2000 12:34:56") +
                       pass("Tue, 29 Feb 2000 12:34:56") + pass("Tue, 29 Feb 2000 12:34:56"));
    EXPECT_EQ(testboard::totalSleptMs(), 3u * 500u);

    // One status read at registration, then exactly one 7-byte burst read per pass.
    ASSERT_EQ(bus.transfers().size(), 5u);
    for (std::size_t i = 1; i < bus.transfers().size(); ++i) {
        EXPECT_EQ(bus.transfers()[i].sent, std::vector<std::uint8_t>{0x02});
        EXPECT_EQ(bus.transfers()[i].asked, 7u);
    }
}

TEST_F(ClockviewTest, WithoutChipCountsUptimeFrom1970) {
    const std::string out = runPasses(2);
    EXPECT_EQ(out, kBanner + pass("Thu, 01 Jan 1970 00:00:00") + pass("Thu, 01 Jan 1970 00:00:00") +
                       pass("Thu, 01 Jan 1970 00:00:01"));
}

TEST_F(ClockviewTest, UnconvertibleChipDateShowsMinusOne) {
    // Year 00 without the century flag is 1900, which no 32-bit count reaches.
    testboard::ChipOnBus bus({0, 0, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00});
    EXPECT_EQ(runPasses(0), kBanner + pass("Sun, 06 Feb 2106 06:28:15"));
}

}  // namespace
