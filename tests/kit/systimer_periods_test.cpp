// The tickless system timer's arithmetic (platform/systimer/periods.h): the uptime read between
// period ends, the choice of the next period, when a deadline needs the thread to poll, and the
// uptime kept exact over long runs.
#include <gtest/gtest.h>

#include <cstdint>

#include "systimer/periods.h"

namespace {

using namespace zel::systimer;

TEST(SystemTimerPeriods, LongestPeriodIsTheLargestWholeMillisecondPivHolds) {
    EXPECT_LE(periodValue(kLongestPeriodMs), kLargestCount);
    EXPECT_GT(periodValue(kLongestPeriodMs + 1), kLargestCount);
    EXPECT_EQ(periodValue(1), 1151u);
}

// Whole periods of the length in force plus the whole milliseconds of the count under way: a
// count one short of a millisecond does not round up, and the largest count stays exact.
TEST(SystemTimerPeriods, ElapsedMillisecondsFromPeriodsAndCount) {
    struct Case {
        std::uint32_t periods, count, periodMs, expected;
    };
    const Case cases[] = {
        {0, 0, 1, 0},
        {0, 1151, 1, 0},
        {1, 0, 1, 1},
        {0, 1152, 500, 1},
        {0, 2303, 500, 1},
        {0, 2304, 500, 2},
        {1, 575999, 500, 999},
        {2, 0, 910, 1820},
        {0, kLargestCount, kLongestPeriodMs, kLargestCount / kCountsPerMs},
        {4095, 1048319, 910, 4095 * 910 + 909},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(elapsedMs(c.periods, c.count, c.periodMs), c.expected)
            << c.periods << " periods of " << c.periodMs << " ms, count " << c.count;
    }
    for (std::uint32_t count = 0; count <= kLargestCount; count += 97) {
        ASSERT_EQ(elapsedMs(0, count, kLongestPeriodMs), count / kCountsPerMs) << count;
    }
}

TEST(SystemTimerPeriods, RephasesOnlyWhileTheCountHasJustBegun) {
    EXPECT_TRUE(mayRephase(0));
    EXPECT_TRUE(mayRephase(kRephaseCountLimit - 1));
    EXPECT_FALSE(mayRephase(kRephaseCountLimit));
    EXPECT_FALSE(mayRephase(1151));
    // Far below the shortest PIV, so no period can end between the read and the write.
    EXPECT_LT(kRephaseCountLimit * 2, periodValue(kShortestPeriodMs));
}

// A sleep's period ends on its deadline, as near as the longest period reaches; a thread that
// runs or awaits an event keeps the periods at a millisecond; the operator gets the longest.
TEST(SystemTimerPeriods, NextPeriodFollowsWhatTheThreadWaitsFor) {
    struct Case {
        Wait wait;
        std::uint32_t now, start, length, expected;
    };
    const Case cases[] = {
        {Wait::Runs, 100, 0, kNoDeadline, 1},
        {Wait::Awaits, 100, 99, 100, 1},
        {Wait::Awaits, 100, 0, kNoDeadline, 1},
        {Wait::Input, 100, 0, kNoDeadline, kLongestPeriodMs},
        {Wait::Sleeps, 101, 100, 500, 499},
        {Wait::Sleeps, 100, 100, 500, 500},
        {Wait::Sleeps, 599, 100, 500, 1},
        {Wait::Sleeps, 600, 100, 500, 1},  // due now: the thread runs next
        {Wait::Sleeps, 700, 100, 500, 1},
        {Wait::Sleeps, 100, 100, 910, 910},
        {Wait::Sleeps, 100, 100, 911, 910},
        {Wait::Sleeps, 100, 100, 5000, kLongestPeriodMs},
        {Wait::Sleeps, 5, 0xFFFF'FFF0u, 100, 79},  // across the wrap of the uptime
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nextPeriodMs(c.wait, c.now, c.start, c.length), c.expected)
            << static_cast<int>(c.wait) << " at " << c.now << ", " << c.start << " + " << c.length;
    }
}

// The interrupt at a period end serves a deadline on that end or later; one before it, or one
// already past, must be polled for.
TEST(SystemTimerPeriods, OvershootsWhenThePeriodEndsAfterTheDeadline) {
    EXPECT_FALSE(overshoots(600, 100, 500));
    EXPECT_FALSE(overshoots(599, 100, 500));
    EXPECT_TRUE(overshoots(601, 100, 500));
    EXPECT_TRUE(overshoots(1010, 100, 500));
    EXPECT_FALSE(overshoots(0x10, 0xFFFF'FFF0u, 0x20));
    EXPECT_TRUE(overshoots(0x11, 0xFFFF'FFF0u, 0x20));
    EXPECT_FALSE(overshoots(0xFFFF'FFFFu, 0, kNoDeadline));
    EXPECT_FALSE(overshoots(12345, 12346, kNoDeadline));
}

// Driving the choice the way the handler does: every sleep, begun at any millisecond inside any
// period, ends at the period end on its deadline, never before and never after, or is polled.
TEST(SystemTimerPeriods, EverySleepEndsOnItsDeadlineOrIsPolled) {
    for (std::uint32_t length : {1u, 2u, 499u, 500u, 909u, 910u, 911u, 1821u, 5000u}) {
        for (std::uint32_t period : {1u, 2u, 500u, kLongestPeriodMs}) {
            for (std::uint32_t into = 0; into < period; into += (period > 10 ? 37 : 1)) {
                const std::uint32_t start = 1000 + into;
                std::uint32_t end = 1000 + period;
                if (overshoots(end, start, length)) continue;  // the thread polls
                std::uint32_t periods = 0;
                while (end - start < length) {
                    const std::uint32_t next = nextPeriodMs(Wait::Sleeps, end, start, length);
                    ASSERT_GE(next, kShortestPeriodMs);
                    ASSERT_LE(next, kLongestPeriodMs);
                    ASSERT_FALSE(overshoots(end + next, start, length));
                    end += next;
                    ASSERT_LT(++periods, 100u);
                }
                EXPECT_EQ(end - start, length) << length << " ms from " << start;
            }
        }
    }
}

// Ten years of period ends in milliseconds: the seconds are the exact quotient, never drifting.
TEST(SystemTimerPeriods, UptimeStaysExactOverLongRuns) {
    Uptime uptime;
    std::uint64_t total = 0;
    std::uint32_t step = 1;
    for (std::uint64_t i = 0; i < 2'000'000; ++i) {
        step = (step * 1103515245u + 12345u) % kLongestPeriodMs + 1;
        uptime.advance(step);
        total += step;
        ASSERT_LT(uptime.msIntoSecond, 1000u);
    }
    EXPECT_EQ(uptime.seconds, total / 1000);
    EXPECT_EQ(uptime.msIntoSecond, total % 1000);
    EXPECT_EQ(uptime.ms, static_cast<std::uint32_t>(total));  // wraps
    const auto secondsAfter = [](Uptime at, std::uint32_t elapsed) {
        at.advance(elapsed);
        return at.seconds;
    };
    EXPECT_EQ(secondsAfter(uptime, 0), uptime.seconds);
    EXPECT_EQ(secondsAfter(uptime, 999 - uptime.msIntoSecond), uptime.seconds);
    EXPECT_EQ(secondsAfter(uptime, 1000 - uptime.msIntoSecond), uptime.seconds + 1);
    EXPECT_EQ(secondsAfter(uptime, 4095 * 910 + 909), (total + 4095 * 910 + 909) / 1000);
}

// A handler held off for several periods adds them all.
TEST(SystemTimerPeriods, LateHandlerCatchesUpInOneStep) {
    Uptime uptime;
    uptime.advance(999);
    uptime.advance(elapsedMs(4, 0, 910));
    EXPECT_EQ(uptime.seconds, 4u);
    EXPECT_EQ(uptime.msIntoSecond, 639u);
    EXPECT_EQ(uptime.ms, 4639u);
}

}  // namespace
