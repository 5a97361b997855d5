// The system timer and sleeping: the PIT with a 1 ms period and its interrupt. Reading PIT_PIVR
// acknowledges the interrupt and hands over the periods elapsed since the previous read, so
// adding them up loses none, however late the handler runs.
#include <cstdint>

#include "board.h"
#include "clock_plan.h"
#include "kit/timer.h"
#include "mmio.h"
#include "registers.h"

namespace zel {

namespace {

inline constexpr std::uint32_t kMillisecondsPerSecond = 1000;

struct SystemTimer {
    // Written by the handler only.
    volatile std::uint32_t uptimeMs;       // wraps
    volatile std::uint32_t uptimeSeconds;  // whole seconds
    std::uint32_t msIntoSecond;            // below kMillisecondsPerSecond, but for a late tick
    // The time-out of main's present wait, while timed.
    volatile bool waitTimed;
    volatile std::uint32_t waitStart;
    volatile std::uint32_t waitLength;
};

constinit SystemTimer timer = {0, 0, 0, false, 0, 0};

}  // namespace

namespace board {

void startSystemTimer() {
    using namespace at91;
    writeRegister(PIT_BASE, PIT_MR,
                  (kPitPeriodValue & PIT_MR_PIV_MASK) | PIT_MR_PITEN | PIT_MR_PITIEN);
    static_cast<void>(readRegister(PIT_BASE, PIT_PIVR));  // periods so far do not count
}

}  // namespace board

// The SYSC source: the PIT's periods first; a console event still pending keeps the level
// source asserted and brings the handler straight back.
extern "C" void zel_system_interrupt() {
    using namespace at91;
    using namespace board;
    const std::uint32_t periods =
        (readRegister(PIT_BASE, PIT_PIVR) & PIT_PIVR_PICNT_MASK) >> PIT_PIVR_PICNT_SHIFT;
    if (periods == 0) {
        serveConsole();
        return;
    }
    const std::uint32_t now = timer.uptimeMs + periods;
    timer.uptimeMs = now;
    // One second at a tick: a handler held off longer than a second catches up a tick later.
    timer.msIntoSecond += periods;
    if (timer.msIntoSecond >= kMillisecondsPerSecond) {
        timer.msIntoSecond -= kMillisecondsPerSecond;
        timer.uptimeSeconds = timer.uptimeSeconds + 1;
    }
    if (timer.waitTimed && now - timer.waitStart >= timer.waitLength) wakeMain();
}

namespace board {

void waitForWake(std::uint32_t start, std::uint32_t length) {
    timer.waitStart = start;
    timer.waitLength = length;
    timer.waitTimed = true;
    waitForWake();
    timer.waitTimed = false;
}

}  // namespace board

std::uint32_t ZelGetMilliseconds() { return timer.uptimeMs; }

std::uint32_t ZelGetSeconds() { return timer.uptimeSeconds; }

void ZelSleep(std::uint32_t milliseconds) {
    const std::uint32_t start = ZelGetMilliseconds();
    while (ZelGetMilliseconds() - start < milliseconds) board::waitForWake(start, milliseconds);
}

void ZelIdle() { static_cast<void>(at91::readRegister(at91::PIT_BASE, at91::PIT_PIIR)); }

}  // namespace zel
