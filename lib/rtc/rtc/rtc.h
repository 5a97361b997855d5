// The clock service: at most one registered clock-chip driver, and the standard time and stime,
// which couple the chip with the kit's uptime seconds.
#pragma once

#include <cstdint>

#include "caltime/time.h"

namespace zel {

struct RtcDriver {
    void* control;  // the driver's own data; the service never reads it
    int (*init)(RtcDriver* driver);
    int (*getClock)(RtcDriver* driver, struct tm* time);
    int (*setClock)(RtcDriver* driver, const struct tm* time);
    int (*getAlarm)(RtcDriver* driver, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c);
    int (*setAlarm)(RtcDriver* driver, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c);
    int (*getStatus)(RtcDriver* driver, std::uint32_t* status);
    int (*clearStatus)(RtcDriver* driver, std::uint32_t mask);
    std::uintptr_t reserved;
};

// Status flag: the chip reported a voltage-low condition, its time may be wrong.
inline constexpr std::uint32_t RtcStatusVoltageLow = 1u;

int ZelRegisterRtc(RtcDriver* driver);
int ZelRtcGetTime(struct tm* time);
int ZelRtcSetTime(const struct tm* time);
int ZelRtcGetAlarm(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c);
int ZelRtcSetAlarm(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c);
int ZelRtcGetStatus(std::uint32_t* status);
int ZelRtcClearStatus(std::uint32_t mask);

// Calendar time: the chip's when it answers, else the uptime counted from the last stime.
time_t time(time_t* timer);
int stime(const time_t* timer);

}  // namespace zel
