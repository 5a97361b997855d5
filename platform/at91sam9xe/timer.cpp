// The system timer and sleeping, tickless: the PIT interrupts only at the end of a period, and
// each period end chooses the next (systimer/periods.h): a millisecond while the application
// thread runs or awaits a bus step, up to its deadline while it sleeps, the longest while it
// waits for the operator. The uptime is the sum of whole periods plus the count of the one
// under way, read from PIT_PIIR, so it keeps millisecond resolution between interrupts.
//
// PIV changes only at the handler of a period end, while CPIV is still far below any PIV: the
// period under way then has the new length under every reading of the PIT's rules, and the
// periods PICNT counts next are all of it. A wait whose deadline falls before the end of the
// period in force (a sleep begun just after a key, inside a long period) cannot rely on the
// interrupt: waitFor then returns at once and its caller, which loops on its condition and
// the time, polls the timer until the deadline or the period's end, whichever comes first.
#include <atomic>
#include <cstdint>

#include "board.h"
#include "clock_plan.h"
#include "kit/timer.h"
#include "mmio.h"
#include "registers.h"
#include "systimer/periods.h"

namespace zel {

namespace {

using systimer::Wait;

static_assert(systimer::kCountsPerMs == at91::kPitCountsPerMillisecond);
static_assert(systimer::kLargestCount == at91::PIT_MR_PIV_MASK &&
              systimer::kLargestCount == at91::PIT_PIVR_CPIV_MASK);

// Zero at reset but for what startSystemTimer sets.
struct SystemTimer {
    systimer::Uptime uptime;  // at the end of the last period
    std::uint32_t periodMs;   // the period in force
    // uptime.ms + periodMs: it changes at every period end, so the thread reads the rest
    // between two reads of it.
    volatile std::uint32_t periodEndMs;
    // The application thread's present wait, and its deadline.
    volatile Wait wait;
    volatile std::uint32_t waitStart;
    volatile std::uint32_t waitLength;
};

constinit SystemTimer timer = {};

std::uint32_t pitMode(std::uint32_t periodMs) {
    using namespace at91;
    return (systimer::periodValue(periodMs) & PIT_MR_PIV_MASK) | PIT_MR_PITEN | PIT_MR_PITIEN;
}

// The uptime now: the last period end's, advanced by what PIT_PIIR shows since.
systimer::Uptime readTimer() {
    using namespace at91;
    for (;;) {
        const std::uint32_t periodEnd = timer.periodEndMs;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const std::uint32_t value = readRegister(PIT_BASE, PIT_PIIR);
        systimer::Uptime uptime = timer.uptime;
        const std::uint32_t periodMs = timer.periodMs;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (periodEnd == timer.periodEndMs) {
            uptime.advance(
                systimer::elapsedMs((value & PIT_PIVR_PICNT_MASK) >> PIT_PIVR_PICNT_SHIFT,
                                    value & PIT_PIVR_CPIV_MASK, periodMs));
            return uptime;
        }
    }
}

// A period (or more, if the handler came late) has ended.
void endPeriods(std::uint32_t periods, std::uint32_t count) {
    timer.uptime.advance(periods * timer.periodMs);
    const std::uint32_t now = timer.uptime.ms;
    const std::uint32_t start = timer.waitStart;
    const std::uint32_t length = timer.waitLength;
    const std::uint32_t next = systimer::nextPeriodMs(timer.wait, now, start, length);
    if (next != timer.periodMs && systimer::mayRephase(count)) {
        at91::writeRegister(at91::PIT_BASE, at91::PIT_MR, pitMode(next));
        timer.periodMs = next;
    }
    timer.periodEndMs = now + timer.periodMs;
    // Due, or due before the next period end: the thread takes over (and polls if need be).
    if (systimer::overshoots(timer.periodEndMs, start, length)) board::wakeMain();
}

}  // namespace

namespace board {

void startSystemTimer() {
    using namespace at91;
    timer.periodMs = systimer::kShortestPeriodMs;
    timer.periodEndMs = systimer::kShortestPeriodMs;
    timer.waitLength = systimer::kNoDeadline;
    writeRegister(PIT_BASE, PIT_MR, pitMode(systimer::kShortestPeriodMs));
    static_cast<void>(readRegister(PIT_BASE, PIT_PIVR));  // periods so far do not count
}

void waitFor(Wait wait, std::uint32_t start, std::uint32_t length) {
    timer.waitStart = start;
    timer.waitLength = length;
    timer.wait = wait;
    // A period end after this read sees the wait above and wakes the thread if it must.
    if (!systimer::overshoots(timer.periodEndMs, start, length)) waitForWake();
    timer.wait = Wait::Runs;
    timer.waitLength = systimer::kNoDeadline;
}

}  // namespace board

// The SYSC source: the PIT's period ends first; a console event still pending keeps the level
// source asserted and brings the handler straight back.
extern "C" void zel_system_interrupt() {
    using namespace at91;
    const std::uint32_t value = readRegister(PIT_BASE, PIT_PIVR);
    const std::uint32_t periods = (value & PIT_PIVR_PICNT_MASK) >> PIT_PIVR_PICNT_SHIFT;
    if (periods == 0) {
        board::serveConsole();
        return;
    }
    endPeriods(periods, value & PIT_PIVR_CPIV_MASK);
}

std::uint32_t ZelGetMilliseconds() { return readTimer().ms; }

std::uint32_t ZelGetSeconds() { return readTimer().seconds; }

void ZelSleep(std::uint32_t milliseconds) {
    const std::uint32_t start = ZelGetMilliseconds();
    while (ZelGetMilliseconds() - start < milliseconds) {
        board::waitFor(Wait::Sleeps, start, milliseconds);
    }
}

void ZelIdle() { static_cast<void>(at91::readRegister(at91::PIT_BASE, at91::PIT_PIIR)); }

}  // namespace zel
