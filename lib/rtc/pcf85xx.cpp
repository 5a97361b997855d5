/*
 * Drives a PCF8563 clock over I2C through the RtcDriver table, converting between struct tm and
 * the chip's seven BCD time registers. Each transfer takes its bus slave from the driver's control
 * pointer. Status reads gather the chip's voltage-low bit into rtc_status, where it stays until
 * I2cPcfClearStatus removes it; alarm calls always fail.
 */
#include "rtc/pcf85xx.h"

#include "kit/i2c.h"
#include "kit/quotient.h"

namespace zel {

namespace {

// PCF8563 registers and bits.
constexpr std::uint8_t kRegSeconds = 0x02;  // first of the seven time registers, 02h..08h
constexpr std::uint32_t kTimeRegisterCount = 7;
// The chip sets this bit when its supply has dropped too far for the time to be relied on.
constexpr std::uint8_t kVoltageLow = 0x80;  // in 02h
constexpr std::uint8_t kCentury = 0x80;     // in 07h
// The tens masks also strip flag bits: a seconds byte of 0xD9 gives 5 * 10 + 9 = 59.
constexpr std::uint8_t kSecondsTens = 0x70;
constexpr std::uint8_t kMinutesTens = 0x70;
constexpr std::uint8_t kHoursTens = 0x30;
constexpr std::uint8_t kDaysTens = 0x30;
constexpr std::uint8_t kWeekdays = 0x07;
constexpr std::uint8_t kMonthsTens = 0x10;
constexpr std::uint8_t kYearsTens = 0xF0;
constexpr std::uint8_t kUnits = 0x0F;
constexpr int kCenturyYears = 100;

I2cSlave i2cPcf85xx = {nullptr, 0x51, 100, 0};
std::uint32_t rtc_status = 0;

I2cSlave* slaveOf(RtcDriver* driver) { return static_cast<I2cSlave*>(driver->control); }

// Expects 0..99: 59 becomes 5 * 16 + 9 = 0x59. The range is not checked.
std::uint8_t toBcd(int value) {
    const auto v = static_cast<unsigned>(value);
    return static_cast<std::uint8_t>(quotient<10>(v) * 16u + remainder<10>(v));
}

// A nibble above 9 is taken at face value, as the chip holds it.
int fromBcd(std::uint8_t byte, std::uint8_t tensMask) {
    return ((byte & tensMask) >> 4) * 10 + (byte & kUnits);
}

}  // namespace

RtcDriver rtcI2cPcf85xx = {
    &i2cPcf85xx,     I2cPcfInit,        I2cPcfGetClock,
    I2cPcfSetClock,  I2cPcfGetAlarm,    I2cPcfSetAlarm,
    I2cPcfGetStatus, I2cPcfClearStatus, 0,
};

// Writes nothing to the chip; it succeeds when the status read does, so a chip that does not
// answer is noticed here.
int I2cPcfInit(RtcDriver* driver) {
    std::uint32_t status = 0;
    return I2cPcfGetStatus(driver, &status);
}

// One transfer reads all seven registers, so the fields belong to the same moment. The voltage-low
// bit is masked off without being reported, and tm_yday and tm_isdst are left untouched.
int I2cPcfGetClock(RtcDriver* driver, struct tm* time) {
    const std::uint8_t address = kRegSeconds;
    std::uint8_t r[kTimeRegisterCount];
    if (ZelI2cMasterTransceive(slaveOf(driver), &address, 1, r, kTimeRegisterCount) !=
        static_cast<std::int32_t>(kTimeRegisterCount)) {
        return -1;
    }
    time->tm_sec = fromBcd(r[0], kSecondsTens);
    time->tm_min = fromBcd(r[1], kMinutesTens);
    time->tm_hour = fromBcd(r[2], kHoursTens);
    time->tm_mday = fromBcd(r[3], kDaysTens);
    time->tm_wday = r[4] & kWeekdays;
    time->tm_mon = fromBcd(r[5], kMonthsTens) - 1;
    time->tm_year = fromBcd(r[6], kYearsTens) + ((r[5] & kCentury) != 0 ? kCenturyYears : 0);
    return 0;
}

// The century bit stands for tm_year 100 and above: 125 is sent as 0x25 with the bit set, and
// I2cPcfGetClock adds the 100 back. The weekday is sent as given, not derived from the date.
int I2cPcfSetClock(RtcDriver* driver, const struct tm* time) {
    const bool nextCentury = time->tm_year >= kCenturyYears;
    const std::uint8_t bytes[1 + kTimeRegisterCount] = {
        kRegSeconds,
        toBcd(time->tm_sec),  // voltage-low written clear
        toBcd(time->tm_min),
        toBcd(time->tm_hour),
        toBcd(time->tm_mday),
        static_cast<std::uint8_t>(time->tm_wday),
        static_cast<std::uint8_t>(toBcd(time->tm_mon + 1) | (nextCentury ? kCentury : 0)),
        toBcd(nextCentury ? time->tm_year - kCenturyYears : time->tm_year),
    };
    const std::int32_t sent =
        ZelI2cMasterTransceive(slaveOf(driver), bytes, sizeof bytes, nullptr, 0);
    return sent < 0 ? -1 : 0;
}

int I2cPcfGetAlarm(RtcDriver*, std::uintptr_t, std::uintptr_t, std::uintptr_t) { return -1; }
int I2cPcfSetAlarm(RtcDriver*, std::uintptr_t, std::uintptr_t, std::uintptr_t) { return -1; }

// On a failed transfer neither *status nor rtc_status changes.
int I2cPcfGetStatus(RtcDriver* driver, std::uint32_t* status) {
    const std::uint8_t address = kRegSeconds;
    std::uint8_t seconds = 0;
    if (ZelI2cMasterTransceive(slaveOf(driver), &address, 1, &seconds, 1) != 1) return -1;
    if ((seconds & kVoltageLow) != 0) rtc_status |= RtcStatusVoltageLow;
    *status = rtc_status;
    return 0;
}

// Only the gathered copy is cleared. While the chip still holds its voltage-low bit, the next
// I2cPcfGetStatus sets the flag again; I2cPcfSetClock is what clears the bit in the chip.
int I2cPcfClearStatus(RtcDriver*, std::uint32_t mask) {
    rtc_status &= ~mask;
    return 0;
}

}  // namespace zel
