// A board as after a reset, for the statics too that outlive one run of a program: the test
// board's fakes fresh, no clock driver, the system time counting from 0, no driver status, and
// the zone settings at the values the calendar library starts with.
#pragma once

#include <cstdint>

#include "caltime/time.h"
#include "rtc/pcf85xx.h"
#include "rtc/rtc.h"
#include "support/test_board.h"

namespace testboard {

inline constexpr std::int32_t kStartZone = 18000;  // UTC-05:00, shown as "+05:00"
inline constexpr std::int32_t kStartDaylight = 1;
inline constexpr std::int32_t kStartDstBias = -3600;

inline void powerOn() {
    reset();
    zel::ZelRegisterRtc(nullptr);
    const zel::time_t zero = 0;
    zel::stime(&zero);
    zel::I2cPcfClearStatus(&zel::rtcI2cPcf85xx, ~0u);
    zel::_timezone = kStartZone;
    zel::_daylight = kStartDaylight;
    zel::_dstbias = kStartDstBias;
}

}  // namespace testboard
