/*
 * Checks the clock service from two sides: how it registers a driver and passes calls on, and how
 * time and stime choose between the chip and the uptime. The first part uses CountingDriver, whose
 * static counters show whether a call got through; the second uses the PCF85xx driver with a
 * simulated chip. The fixture leaves no driver registered, so a test that wants one must call
 * ZelRegisterRtc itself. Uptime is set by hand in milliseconds, which makes the expected seconds
 * exact.
 */
#include <cstdint>

#include "rtc_fixture.h"
#include "support/chip_bus.h"

namespace {

using zel::RtcDriver;

// A driver whose operations count their calls and answer what the test says.
struct CountingDriver {
    // The operations are plain functions without an object of their own, so what they answer and
    // record is static and shared by every CountingDriver table. A result for init must be set
    // before the driver is registered.
    static inline int initResult = 0;
    // One count for all operations, init included.
    static inline int calls = 0;
    static inline std::uintptr_t alarmArgs[3] = {};
    static int init(RtcDriver*) {
        ++calls;
        return initResult;
    }
    static int getClock(RtcDriver*, zel::tm*) {
        ++calls;
        return 0;
    }
    static int setClock(RtcDriver*, const zel::tm*) {
        ++calls;
        return 0;
    }
    // Serves as both the get and the set operation for alarms.
    static int alarm(RtcDriver*, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c) {
        ++calls;
        alarmArgs[0] = a;
        alarmArgs[1] = b;
        alarmArgs[2] = c;
        // An answer other than 0 or -1, so a service that replaced it with its own success or
        // failure would be noticed.
        return 7;
    }
    static int getStatus(RtcDriver*, std::uint32_t* status) {
        ++calls;
        *status = 5;
        return 0;
    }
    static int clearStatus(RtcDriver*, std::uint32_t) {
        ++calls;
        return 3;
    }
};

// Resets the shared counter and the init result, so it must be called before a test sets
// initResult. The arguments of the last alarm call are not reset.
RtcDriver countingDriver() {
    CountingDriver::calls = 0;
    CountingDriver::initResult = 0;
    return {nullptr,
            CountingDriver::init,
            CountingDriver::getClock,
            CountingDriver::setClock,
            CountingDriver::alarm,
            CountingDriver::alarm,
            CountingDriver::getStatus,
            CountingDriver::clearStatus,
            0};
}

class ClockServiceTest : public RtcTest {};

TEST_F(ClockServiceTest, NoDriverMeansEveryOperationAnswersMinusOne) {
    // Registering null counts as success and leaves the service without a driver.
    EXPECT_EQ(zel::ZelRegisterRtc(nullptr), 0);
    zel::tm record{};
    std::uint32_t status = 0;
    EXPECT_EQ(zel::ZelRtcGetTime(&record), -1);
    EXPECT_EQ(zel::ZelRtcSetTime(&record), -1);
    EXPECT_EQ(zel::ZelRtcGetAlarm(1, 2, 3), -1);
    EXPECT_EQ(zel::ZelRtcSetAlarm(1, 2, 3), -1);
    EXPECT_EQ(zel::ZelRtcGetStatus(&status), -1);
    EXPECT_EQ(zel::ZelRtcClearStatus(1), -1);
}

TEST_F(ClockServiceTest, RegistrationFollowsInit) {
    RtcDriver driver = countingDriver();
    driver.init = nullptr;
    EXPECT_EQ(zel::ZelRegisterRtc(&driver), 0) << "a driver without init is registered";
    zel::tm record{};
    // The answer 0 comes from the driver's getClock; without a driver it would be -1.
    EXPECT_EQ(zel::ZelRtcGetTime(&record), 0);

    // Refilling the table also sets the count back to 0, which the check of a single call below
    // relies on.
    driver = countingDriver();
    CountingDriver::initResult = 5;
    EXPECT_EQ(zel::ZelRegisterRtc(&driver), -1);
    EXPECT_EQ(zel::ZelRtcGetTime(&record), -1) << "a failed init leaves no driver";
    // The one call is init itself; the attempt to read the time never got to the driver.
    EXPECT_EQ(CountingDriver::calls, 1);
}

TEST_F(ClockServiceTest, ForwardsArgumentsAndAnswers) {
    RtcDriver driver = countingDriver();
    ASSERT_EQ(zel::ZelRegisterRtc(&driver), 0);
    EXPECT_EQ(zel::ZelRtcGetAlarm(11, 22, 33), 7);
    EXPECT_EQ(CountingDriver::alarmArgs[0], 11u);
    EXPECT_EQ(CountingDriver::alarmArgs[2], 33u);
    std::uint32_t status = 0;
    EXPECT_EQ(zel::ZelRtcGetStatus(&status), 0);
    EXPECT_EQ(status, 5u);
    EXPECT_EQ(zel::ZelRtcClearStatus(1), 3);

    // Init and the calls above are already counted, so only the difference matters.
    const int before = CountingDriver::calls;
    EXPECT_EQ(zel::ZelRtcGetTime(nullptr), -1);
    EXPECT_EQ(zel::ZelRtcSetTime(nullptr), -1);
    EXPECT_EQ(CountingDriver::calls, before) << "a null record never reaches the driver";
}

TEST_F(ClockServiceTest, WithoutChipTimeCountsUptimeFromTheLastSetting) {
    // The half second is dropped: 4500 ms is 4 whole seconds.
    testboard::setMilliseconds(4500);
    EXPECT_EQ(zel::time(nullptr), 4);

    const zel::time_t set = 1000000000;
    EXPECT_EQ(zel::stime(&set), 0);
    // Seven seconds after the setting, not after power-on, so 7 is added to the time set.
    testboard::setMilliseconds(4500 + 7000);
    zel::time_t stored = 0;
    EXPECT_EQ(zel::time(&stored), set + 7);
    EXPECT_EQ(stored, set + 7);
}

TEST_F(ClockServiceTest, ChipTimeWinsOverUptime) {
    // 2000-02-29 12:34:56, century flag set.
    const zel::time_t setting = 5;
    zel::stime(&setting);  // no driver yet: only the uptime-based clock is set
    // The registers start at index 2: 56h seconds, 34h minutes, 12h hours, day 29h, weekday 2,
    // month 82h for February with the century flag, year 00h.
    testboard::ChipOnBus bus({0, 0, 0x56, 0x34, 0x12, 0x29, 0x02, 0x82, 0x00});
    ASSERT_EQ(zel::ZelRegisterRtc(&zel::rtcI2cPcf85xx), 0);
    testboard::setMilliseconds(3000);
    // Midnight of that day is 951782400, and 12:34:56 adds 45296. The uptime clock would have
    // answered 5 + 3 = 8.
    EXPECT_EQ(zel::time(nullptr), 951827696);
}

TEST_F(ClockServiceTest, FallsBackToUptimeForOneCallWhenTheChipFails) {
    testboard::ChipOnBus bus({0, 0, 0x56, 0x34, 0x12, 0x29, 0x02, 0x82, 0x00});
    ASSERT_EQ(zel::ZelRegisterRtc(&zel::rtcI2cPcf85xx), 0);
    testboard::setMilliseconds(9000);
    bus.setAnswering(false);
    // Nothing was set with stime, so the uptime clock gives its 9 seconds alone.
    EXPECT_EQ(zel::time(nullptr), 9);
    bus.setAnswering(true);
    EXPECT_EQ(zel::time(nullptr), 951827696) << "the next call asks the chip again";
}

TEST_F(ClockServiceTest, ExhaustedHeapGivesUptimeWithoutTouchingTheChip) {
    testboard::ChipOnBus bus({0, 0, 0x56, 0x34, 0x12, 0x29, 0x02, 0x82, 0x00});
    ASSERT_EQ(zel::ZelRegisterRtc(&zel::rtcI2cPcf85xx), 0);
    // Registering may itself use the bus; from here on only the traffic of time counts.
    bus.clearTransfers();
    // Set after the registration, so that the shortage first meets the call to time.
    testboard::setHeapLimit(0);
    testboard::setMilliseconds(2000);
    // With no memory to be had, time answers from the 2 seconds of uptime before any transfer
    // starts.
    EXPECT_EQ(zel::time(nullptr), 2);
    EXPECT_TRUE(bus.transfers().empty());
}

TEST_F(ClockServiceTest, UnconvertibleChipDateGivesMinusOne) {
    // Year 00 without the century flag is 1900, before the calendar's range.
    testboard::ChipOnBus bus({0, 0, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00});
    ASSERT_EQ(zel::ZelRegisterRtc(&zel::rtcI2cPcf85xx), 0);
    testboard::setMilliseconds(60000);
    // A date that was read but cannot be converted is reported as -1 and not replaced by the 60
    // seconds of uptime, unlike a read that fails.
    EXPECT_EQ(zel::time(nullptr), -1);
}

TEST_F(ClockServiceTest, StimeWritesUtcToTheChipAndOneReadPerTime) {
    testboard::ChipOnBus bus({});
    ASSERT_EQ(zel::ZelRegisterRtc(&zel::rtcI2cPcf85xx), 0);
    bus.clearTransfers();
    const zel::time_t moment = 951827696;
    EXPECT_EQ(zel::stime(&moment), 0);
    ASSERT_EQ(bus.transfers().size(), 1u);
    // The weekday byte 02h, a Tuesday, is derived from the seconds, as stime is given nothing
    // else.
    EXPECT_EQ(bus.transfers()[0].sent,
              (std::vector<std::uint8_t>{0x02, 0x56, 0x34, 0x12, 0x29, 0x02, 0x82, 0x00}));
    bus.clearTransfers();
    EXPECT_EQ(zel::time(nullptr), moment);
    // A single transfer means the fields come from one reading and cannot straddle a tick between
    // two.
    ASSERT_EQ(bus.transfers().size(), 1u);
    EXPECT_EQ(bus.transfers()[0].asked, 7u);
    // Only the register number is sent; the seven bytes asked for follow in the same transfer.
    EXPECT_EQ(bus.transfers()[0].sent, std::vector<std::uint8_t>{0x02});
}

}  // namespace
