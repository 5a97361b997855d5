// Driver for a PCF85xx real-time clock with the PCF8563 register layout, on an I2C bus.
#pragma once

#include <cstdint>

#include "rtc/rtc.h"

namespace zel {

// Its control field points at the chip's I2C slave record (address 0x51), which the program
// binds to bus 0 before registering the driver.
extern RtcDriver rtcI2cPcf85xx;

int I2cPcfInit(RtcDriver* driver);
int I2cPcfGetClock(RtcDriver* driver, struct tm* time);
int I2cPcfSetClock(RtcDriver* driver, const struct tm* time);
int I2cPcfGetAlarm(RtcDriver* driver, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c);
int I2cPcfSetAlarm(RtcDriver* driver, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c);
int I2cPcfGetStatus(RtcDriver* driver, std::uint32_t* status);
int I2cPcfClearStatus(RtcDriver* driver, std::uint32_t mask);

}  // namespace zel
