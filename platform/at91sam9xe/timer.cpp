// The system timer: the PIT with a 1 ms period, polled. Reading PIT_PIVR hands over the
// periods elapsed since the previous read, so adding them up loses none.
#include <cstdint>

#include "board.h"
#include "clock_plan.h"
#include "kit/quotient.h"
#include "kit/timer.h"
#include "mmio.h"
#include "registers.h"

namespace zel {

namespace {

inline constexpr std::uint32_t kMillisecondsPerSecond = 1000;
inline constexpr std::uint32_t kMicrosecondsPerMillisecond = 1000;

constinit std::uint32_t uptime_ms = 0;       // wraps
constinit std::uint32_t uptime_seconds = 0;  // whole seconds
constinit std::uint32_t ms_into_second = 0;  // below kMillisecondsPerSecond

}  // namespace

namespace board {

void startSystemTimer() {
    using namespace at91;
    writeRegister(PIT_BASE, PIT_MR, (kPitPeriodValue & PIT_MR_PIV_MASK) | PIT_MR_PITEN);
    static_cast<void>(readRegister(PIT_BASE, PIT_PIVR));  // periods so far do not count
}

void pollSystemTimer() {
    using namespace at91;
    const std::uint32_t periods =
        (readRegister(PIT_BASE, PIT_PIVR) & PIT_PIVR_PICNT_MASK) >> PIT_PIVR_PICNT_SHIFT;
    uptime_ms += periods;
    ms_into_second += periods;
    while (ms_into_second >= kMillisecondsPerSecond) {
        ms_into_second -= kMillisecondsPerSecond;
        ++uptime_seconds;
    }
}

namespace {

// Counts of MCK/16 since the last read of PIT_PIVR; reading PIT_PIIR leaves them counting.
std::uint32_t countsSincePoll() {
    using namespace at91;
    const std::uint32_t piir = readRegister(PIT_BASE, PIT_PIIR);
    const std::uint32_t periods = (piir & PIT_PIVR_PICNT_MASK) >> PIT_PIVR_PICNT_SHIFT;
    return periods * kPitCountsPerMillisecond + (piir & PIT_PIVR_CPIV_MASK);
}

}  // namespace

void delayMicroseconds(std::uint32_t microseconds) {
    using namespace at91;
    // The counts that cover the time, and one more for the count already begun.
    const std::uint32_t counts =
        quotient<kMicrosecondsPerMillisecond>(microseconds * kPitCountsPerMillisecond +
                                              kMicrosecondsPerMillisecond - 1) +
        1;
    const std::uint32_t start = countsSincePoll();
    while (countsSincePoll() - start < counts) {
    }
}

}  // namespace board

std::uint32_t ZelGetMilliseconds() {
    board::pollSystemTimer();
    return uptime_ms;
}

std::uint32_t ZelGetSeconds() {
    board::pollSystemTimer();
    return uptime_seconds;
}

void ZelIdle() { static_cast<void>(at91::readRegister(at91::PIT_BASE, at91::PIT_PIIR)); }

}  // namespace zel
