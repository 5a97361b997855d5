// The tickless system timer's arithmetic: the PIT interrupts at the end of each period, and the
// period is chosen at each end, long while nothing can need the timer sooner. Every period is a
// whole number of milliseconds of PIT counts, so period ends fall on millisecond boundaries,
// every deadline is met at a period end, and adding up whole periods in milliseconds is exact:
// no rounding, no drift.
#pragma once

#include <cstdint>

#include "kit/quotient.h"

namespace zel::systimer {

// The PIT counts MCK / 16 = 1.152 MHz; PIV is 20 bits wide and a period is PIV + 1 counts.
inline constexpr std::uint32_t kCountsPerMs = 1152;
inline constexpr std::uint32_t kLargestCount = 0xF'FFFFu;  // CPIV and PIV
inline constexpr std::uint32_t kShortestPeriodMs = 1;
inline constexpr std::uint32_t kLongestPeriodMs = (kLargestCount + 1) / kCountsPerMs;  // 910
static_assert(kLongestPeriodMs == 910);

constexpr std::uint32_t periodValue(std::uint32_t periodMs) { return periodMs * kCountsPerMs - 1; }

// Milliseconds since the last read of PIT_PIVR, from a PIT_PIIR reading's fields: whole periods
// of the length in force and the part of the period under way.
constexpr std::uint32_t elapsedMs(std::uint32_t periods, std::uint32_t count,
                                  std::uint32_t periodMs) {
    // 1152 = 128 x 9: the shift leaves a quotient that one narrow multiplication gives.
    static_assert(kCountsPerMs == 128 * 9);
    return periods * periodMs + quotient<9, (kLargestCount >> 7)>(count >> 7);
}

// A new PIV applies to the period under way only while its count is far below every PIV: right
// after a period ended. 288 counts are 250 us; the handler writes PIT_MR within microseconds.
inline constexpr std::uint32_t kRephaseCountLimit = kCountsPerMs / 4;
constexpr bool mayRephase(std::uint32_t count) { return count < kRephaseCountLimit; }

// What the application thread is doing, for the choice of the next period.
enum class Wait : std::uint8_t {
    Runs,    // running or ready: it may start a short wait at any moment
    Sleeps,  // for its deadline only: nothing else resumes it
    Awaits,  // for an event that comes soon (a bus step, room in the output queue)
    Input,   // for the operator, who may take any time
};

// The deadline of a wait started at `start` lasting `length`, both in uptime milliseconds: it is
// due once now - start >= length (wrapping). A wait with no deadline has kNoDeadline.
inline constexpr std::uint32_t kNoDeadline = UINT32_MAX;

// True when the period ending at `periodEndMs` ends after the deadline: the PIT's interrupt
// would come too late for it (or the deadline has passed).
constexpr bool overshoots(std::uint32_t periodEndMs, std::uint32_t start, std::uint32_t length) {
    return periodEndMs - start > length;
}

// The period that begins at `nowMs`, a period end. A thread that runs or awaits an event may
// resume at any moment and start a wait of a millisecond, so the periods stay at a millisecond;
// a sleep's period ends at its deadline, or as near as the longest period goes; a wait for the
// operator takes the longest period (a deadline set after a key inside such a period is met by
// the waiting thread polling the timer, as overshoots tells it).
constexpr std::uint32_t nextPeriodMs(Wait wait, std::uint32_t nowMs, std::uint32_t start,
                                     std::uint32_t length) {
    if (wait == Wait::Input) return kLongestPeriodMs;
    if (wait != Wait::Sleeps) return kShortestPeriodMs;
    const std::uint32_t elapsed = nowMs - start;
    if (elapsed >= length) return kShortestPeriodMs;  // it resumes now
    const std::uint32_t remaining = length - elapsed;
    return remaining < kLongestPeriodMs ? remaining : kLongestPeriodMs;
}

// Uptime kept at period ends: milliseconds (wrapping) and whole seconds, with the milliseconds
// into the second kept apart so that seconds never round.
struct Uptime {
    std::uint32_t ms = 0;
    std::uint32_t seconds = 0;
    std::uint32_t msIntoSecond = 0;  // below 1000

    // A period is shorter than a second: the loop turns once or twice, more only after a
    // handler held off for seconds. Out of line: the handler and the uptime's readers share it.
    [[gnu::noinline]] constexpr void advance(std::uint32_t elapsed) {
        ms += elapsed;
        std::uint32_t into = msIntoSecond + elapsed;
        for (; into >= 1000; into -= 1000) ++seconds;
        msIntoSecond = into;
    }
};

}  // namespace zel::systimer
