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

}  // namespace
