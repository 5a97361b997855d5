/*
 * Runs the PCF85xx clock driver against a simulated chip on the I2C bus and checks both sides of
 * each call: the bytes that crossed the bus and the fields or status that came back. A test seeds
 * the chip's registers through ChipOnBus, calls the driver, then looks at the recorded transfers.
 * Most calls go straight to the driver; the voltage-low test also goes through the clock service,
 * which needs ZelRegisterRtc first. The driver and the bus are global objects shared by the tests,
 * with the fixture powering the board on anew before each one.
 */
#include <cstdint>
#include <vector>

#include "rtc_fixture.h"
#include "support/chip_bus.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class Pcf85xxTest : public RtcTest {
protected:
    zel::RtcDriver* driver = &zel::rtcI2cPcf85xx;
};

// Takes the conventions of tm: years from 1900 and months from 0, so fields(110, 6, 1, ...) is 1
// July 2010. The weekday is not worked out here, so the caller must give one that fits the date.
// Fields not named stay 0.
zel::tm fields(int year, int mon, int mday, int hour, int min, int sec, int wday) {
    zel::tm t{};
    t.tm_year = year;
    t.tm_mon = mon;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    t.tm_wday = wday;
    return t;
}

struct RegisterImageCase {
    const char* what;
    zel::tm time;
    // The complete message on the bus: the number of the first register, 2, then seven registers
    // from seconds to year.
    Bytes written;
};

TEST_F(Pcf85xxTest, RegisterImageWrittenAndReadBack) {
    // Values travel in BCD, and years from 100 on set bit 7 of the month. In the last case month 0
    // becomes 01h, with the century flag 81h, and year 138 leaves 38h.
    const RegisterImageCase cases[] = {
        {"epoch, a Thursday",
         fields(70, 0, 1, 0, 0, 0, 4),
         {0x02, 0x00, 0x00, 0x00, 0x01, 0x04, 0x01, 0x70}},
        {"last second of tm_year 99",
         fields(99, 11, 31, 23, 59, 59, 5),
         {0x02, 0x59, 0x59, 0x23, 0x31, 0x05, 0x12, 0x99}},
        {"first second of tm_year 100",
         fields(100, 0, 1, 0, 0, 0, 6),
         {0x02, 0x00, 0x00, 0x00, 0x01, 0x06, 0x81, 0x00}},
        {"last non-negative 32-bit second",
         fields(138, 0, 19, 3, 14, 7, 2),
         {0x02, 0x07, 0x14, 0x03, 0x19, 0x02, 0x81, 0x38}},
    };
    testboard::ChipOnBus bus({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The bus is shared by all cases, so the record is emptied to make entry 0 this case's
        // write.
        bus.clearTransfers();
        EXPECT_EQ(zel::I2cPcfSetClock(driver, &c.time), 0);
        ASSERT_EQ(bus.transfers().size(), 1u);
        EXPECT_EQ(bus.transfers()[0].address, 0x51u);
        EXPECT_EQ(bus.transfers()[0].sent, c.written);
        EXPECT_EQ(bus.transfers()[0].asked, 0u);

        zel::tm back{};
        // Marks no decoded date would give, to show that the driver leaves both fields alone.
        back.tm_yday = 123;
        back.tm_isdst = -7;
        EXPECT_EQ(zel::I2cPcfGetClock(driver, &back), 0);
        EXPECT_EQ(bus.transfers().size(), 2u) << "one burst read";
        EXPECT_EQ(bus.transfers()[1].asked, 7u);
        EXPECT_EQ(back.tm_year, c.time.tm_year);
        EXPECT_EQ(back.tm_mon, c.time.tm_mon);
        EXPECT_EQ(back.tm_mday, c.time.tm_mday);
        EXPECT_EQ(back.tm_hour, c.time.tm_hour);
        EXPECT_EQ(back.tm_min, c.time.tm_min);
        EXPECT_EQ(back.tm_sec, c.time.tm_sec);
        EXPECT_EQ(back.tm_wday, c.time.tm_wday);
        EXPECT_EQ(back.tm_yday, 123) << "not written by the driver";
        EXPECT_EQ(back.tm_isdst, -7) << "not written by the driver";
    }
}

TEST_F(Pcf85xxTest, DecodesFlagBitsAndDisturbedRegisters) {
    // Seconds D9h: voltage-low and 59. Minutes with bit 7, hours with bits 7-6, month 92h: the
    // century flag and December. Days with a units nibble of Fh count as 15.
    testboard::ChipOnBus bus({0, 0, 0xD9, 0xC5, 0xE3, 0x1F, 0xFB, 0x92, 0x38});
    zel::tm t{};
    ASSERT_EQ(zel::I2cPcfGetClock(driver, &t), 0);
    // D9h without its top bit is 59h, so the voltage-low flag does not reach the seconds.
    EXPECT_EQ(t.tm_sec, 59);
    // Minutes C5h lose bit 7 and leave 45h; hours E3h lose bits 7 and 6 and leave 23h.
    EXPECT_EQ(t.tm_min, 45);
    EXPECT_EQ(t.tm_hour, 23);
    // 1Fh is 1 * 10 + 15 = 25: the units nibble is added as it is, even beyond 9.
    EXPECT_EQ(t.tm_mday, 25);
    // Only the low three bits of FBh count, which gives 3.
    EXPECT_EQ(t.tm_wday, 3);
    EXPECT_EQ(t.tm_mon, 11);
    // 38h with the century flag of the month register is 38 + 100.
    EXPECT_EQ(t.tm_year, 138);

    std::uint32_t status = 0;
    EXPECT_EQ(zel::I2cPcfGetStatus(driver, &status), 0);
    EXPECT_EQ(status, zel::RtcStatusVoltageLow);
}

// The order that ends with a status of 0 is to write the time first, which clears the chip's flag,
// and then to clear the bit through the service. The steps before it show that the write alone is
// not enough.
TEST_F(Pcf85xxTest, VoltageLowIsLatchedUntilWrittenAndCleared) {
    testboard::ChipOnBus bus({0, 0, 0x80, 0, 0, 0x01, 0x06, 0x81, 0x00});
    ASSERT_EQ(zel::ZelRegisterRtc(driver), 0);
    std::uint32_t status = 0;
    ASSERT_EQ(zel::ZelRtcGetStatus(&status), 0);
    EXPECT_EQ(status, zel::RtcStatusVoltageLow) << "latched by init";

    EXPECT_EQ(zel::I2cPcfClearStatus(driver, 1), 0);
    ASSERT_EQ(zel::ZelRtcGetStatus(&status), 0);
    EXPECT_EQ(status, zel::RtcStatusVoltageLow) << "the chip's own flag is still set";

    const zel::tm moment = fields(110, 6, 1, 12, 0, 0, 4);
    // The seconds byte of this write is 00h, so it overwrites the flag that shares the register.
    EXPECT_EQ(zel::ZelRtcSetTime(&moment), 0);
    EXPECT_EQ(bus.chip().registers()[sim::Pcf8563::kVlSeconds] & sim::Pcf8563::kVoltageLow, 0)
        << "the write cleared the chip's flag";
    // A mask of 0 names no bit, so it succeeds and changes nothing.
    EXPECT_EQ(zel::I2cPcfClearStatus(driver, 0), 0);
    ASSERT_EQ(zel::ZelRtcGetStatus(&status), 0);
    EXPECT_EQ(status, zel::RtcStatusVoltageLow) << "a time write alone does not clear the bit";

    EXPECT_EQ(zel::ZelRtcClearStatus(zel::RtcStatusVoltageLow), 0);
    ASSERT_EQ(zel::ZelRtcGetStatus(&status), 0);
    EXPECT_EQ(status, 0u);
}

TEST_F(Pcf85xxTest, ShortOrMissingAnswersFail) {
    testboard::ChipOnBus bus({0, 0, 0x80, 0x34, 0x12, 0x29, 0x02, 0x82, 0x00});
    // One byte short of the seven that a clock read asks for.
    bus.limitReceived(6);
    // Values unlike those in the chip, so a partly filled record would show.
    zel::tm t = fields(1, 2, 3, 4, 5, 6, 0);
    EXPECT_EQ(zel::I2cPcfGetClock(driver, &t), -1);
    EXPECT_EQ(t.tm_year, 1) << "a 6-byte read leaves the record untouched";
    EXPECT_EQ(t.tm_sec, 6);

    bus.setAnswering(false);
    std::uint32_t status = 99;
    EXPECT_EQ(zel::I2cPcfGetStatus(driver, &status), -1);
    EXPECT_EQ(status, 99u);
    EXPECT_EQ(zel::ZelRegisterRtc(driver), -1) << "no chip, no driver";
    const zel::tm moment = fields(110, 6, 1, 12, 0, 0, 4);
    // An answer of 0 is thus no proof that the time reached a chip.
    EXPECT_EQ(zel::I2cPcfSetClock(driver, &moment), 0) << "a write reports no missing acknowledge";
}

TEST_F(Pcf85xxTest, BusHeldElsewhereFailsAfterItsTimeOut) {
    testboard::ChipOnBus bus({});
    // Nothing in this test lets go of the bus during the calls, so each waits out its full time.
    zel::i2cBus0At91.held = true;
    const std::uint32_t before = testboard::milliseconds();
    zel::tm t{};
    EXPECT_EQ(zel::I2cPcfGetClock(driver, &t), -1);
    EXPECT_EQ(zel::I2cPcfSetClock(driver, &t), -1);
    // Two calls, two time-outs. The unsigned difference stays right even if the counter wraps
    // between the readings.
    EXPECT_GE(testboard::milliseconds() - before, 2 * zel::kI2cBusTimeoutMs);
    EXPECT_TRUE(bus.transfers().empty());
    // The bus object outlives the test, so it is released by hand. The EXPECT checks above do not
    // leave the test, so this line is reached even when one fails.
    zel::i2cBus0At91.held = false;
}

TEST_F(Pcf85xxTest, AlarmsAreNotSupported) {
    EXPECT_EQ(zel::I2cPcfGetAlarm(driver, 1, 2, 3), -1);
    EXPECT_EQ(zel::I2cPcfSetAlarm(driver, 1, 2, 3), -1);
    EXPECT_EQ(zel::I2cPcfClearStatus(driver, 0), 0);
}

}  // namespace
