// The idle detector: when the firmware is seen polling, and what it forgets.
#include <cstdint>

#include <gtest/gtest.h>

#include "emulator/machine/idle_detector.h"
#include "model_test_support.h"

namespace {

using namespace sim::emu;
using namespace model_test;

TEST(IdleDetectorTest, SeesPollingOnlyAfterRepeatedUnchangedReads) {
    IdleDetector idle;
    const std::uint32_t piir = 0xFFFF'FD3C;
    const std::uint32_t pivr = 0xFFFF'FD38;
    EXPECT_FALSE(idle.statusRead(piir, 0));
    EXPECT_FALSE(idle.statusRead(pivr, 0));
    EXPECT_FALSE(idle.statusRead(piir, 0));
    EXPECT_FALSE(idle.statusRead(pivr, 0));
    EXPECT_TRUE(idle.statusRead(piir, 0)) << "three unchanged reads of registers seen before";
    EXPECT_FALSE(idle.statusRead(piir, 1U << 20)) << "an event bit changed";
    idle.statusRead(piir, 1U << 20);
    idle.statusRead(piir, 1U << 20);
    idle.otherAccess();
    EXPECT_FALSE(idle.statusRead(piir, 1U << 20))
        << "another access in between is work, not waiting";
}

TEST(IdleDetectorTest, ForgetsARegisterThatTheLoopNoLongerReads) {
    IdleDetector idle;
    const std::uint32_t twiSr = 0xFFFA'C020;
    const std::uint32_t piir = 0xFFFF'FD3C;
    // A wait for the TWI polled with a time-out on the PIT, then a wait on the PIT alone.
    idle.statusRead(twiSr, 0);
    idle.statusRead(piir, 0);
    ASSERT_NE(idle.end() - idle.begin(), 0);
    for (unsigned i = 0; i < IdleDetector::kForgottenAfter + 1; ++i) idle.statusRead(piir, 0);
    ASSERT_EQ(idle.end() - idle.begin(), 1) << "only the PIT is still part of the loop";
    EXPECT_EQ(idle.begin()->address, piir);
}

TEST(IdleDetectorTest, TellsACounterThatMovesUnderUnchangedEventBits) {
    IdleDetector idle;
    const std::uint32_t piir = 0xFFFF'FD3C;
    const std::uint32_t dbguSr = 0xFFFF'F214;
    // The PIT's count moves in the low bits; its event bits (PICNT) stay.
    idle.statusRead(piir, 0, 5);
    const std::uint64_t streak = idle.streak();
    idle.statusRead(piir, 0, 5);
    EXPECT_FALSE(idle.valuesMoved()) << "the same value twice";
    idle.statusRead(piir, 0, 6);
    EXPECT_TRUE(idle.valuesMoved());
    EXPECT_EQ(idle.valueBefore(), 5U) << "the value read before the present one";
    EXPECT_EQ(idle.streak(), streak);
    idle.statusRead(piir, 1U << 20, 1U << 20);
    EXPECT_FALSE(idle.valuesMoved()) << "an event bit changed: a new streak";
    EXPECT_NE(idle.streak(), streak);
    // A status register read as a whole moves only at its events.
    const std::uint64_t before = idle.streak();
    for (int i = 0; i < 4; ++i) idle.statusRead(dbguSr, 0x202);
    EXPECT_FALSE(idle.valuesMoved());
    EXPECT_NE(idle.streak(), before) << "a register new to the loop starts a streak";
}

}  // namespace
