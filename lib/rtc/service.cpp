/*
 * Passes clock, alarm and status calls to the one registered chip driver, answering -1 when there
 * is no driver or it lacks that operation. Calendar time has two sources: time prefers the chip
 * and otherwise adds epo_offs to the uptime, while stime sets both, so the fallback counts on from
 * the last time set. The driver is held by pointer and must outlive its registration.
 */
#include "kit/stdlib.h"
#include "kit/timer.h"
#include "rtc/rtc.h"

namespace zel {

namespace {
RtcDriver* reg_rtc = nullptr;
std::int32_t epo_offs = 0;  // calendar seconds minus uptime seconds

// Calendar seconds wrap like the 32-bit counter they are.
time_t wrappingSum(std::int32_t a, std::uint32_t b) {
    return static_cast<time_t>(static_cast<std::uint32_t>(a) + b);
}
}  // namespace

int ZelRegisterRtc(RtcDriver* driver) {
    // Stored before init runs, so an init that calls the service reaches its own driver; a failed
    // init takes it out again. Null just unregisters.
    reg_rtc = driver;
    if (driver == nullptr || driver->init == nullptr) return 0;
    if (driver->init(driver) != 0) {
        reg_rtc = nullptr;
        return -1;
    }
    return 0;
}

int ZelRtcGetTime(struct tm* time) {
    if (reg_rtc == nullptr || reg_rtc->getClock == nullptr || time == nullptr) return -1;
    return reg_rtc->getClock(reg_rtc, time);
}

int ZelRtcSetTime(const struct tm* time) {
    if (reg_rtc == nullptr || reg_rtc->setClock == nullptr || time == nullptr) return -1;
    return reg_rtc->setClock(reg_rtc, time);
}

int ZelRtcGetAlarm(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c) {
    if (reg_rtc == nullptr || reg_rtc->getAlarm == nullptr) return -1;
    return reg_rtc->getAlarm(reg_rtc, a, b, c);
}

int ZelRtcSetAlarm(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c) {
    if (reg_rtc == nullptr || reg_rtc->setAlarm == nullptr) return -1;
    return reg_rtc->setAlarm(reg_rtc, a, b, c);
}

int ZelRtcGetStatus(std::uint32_t* status) {
    if (reg_rtc == nullptr || reg_rtc->getStatus == nullptr) return -1;
    return reg_rtc->getStatus(reg_rtc, status);
}

int ZelRtcClearStatus(std::uint32_t mask) {
    if (reg_rtc == nullptr || reg_rtc->clearStatus == nullptr) return -1;
    return reg_rtc->clearStatus(reg_rtc, mask);
}

time_t time(time_t* timer) {
    time_t value = wrappingSum(epo_offs, ZelGetSeconds());
    auto* chip = static_cast<struct tm*>(malloc(sizeof(struct tm)));
    if (chip != nullptr) {
        chip->tm_isdst = -1;
        if (ZelRtcGetTime(chip) == 0) value = _mkgmtime(chip);
        free(chip);
    }
    if (timer != nullptr) *timer = value;
    return value;
}

int stime(const time_t* timer) {
    ZelRtcSetTime(gmtime(timer));
    // Unsigned subtraction wraps without overflow. Setting 1000 at uptime 40 stores 960; with no
    // chip answering, time then gives 1010 at uptime 50.
    epo_offs = static_cast<std::int32_t>(static_cast<std::uint32_t>(*timer) - ZelGetSeconds());
    return 0;
}

}  // namespace zel
