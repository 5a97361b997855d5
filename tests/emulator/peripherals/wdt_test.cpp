// The watchdog's mode register and its expiry.

#include <gtest/gtest.h>

#include "emulator/peripherals/wdt.h"
#include "model_test_support.h"

namespace {

using namespace sim::emu;
using namespace model_test;

TEST(WdtTest, ModeRegisterIsWrittenOnceAndMustDisable) {
    VirtualClock clock;
    Wdt wdt(clock);
    EXPECT_NE(wdt.write(Wdt::kMr, 0x3FFF'2FFF).fault, "") << "a running watchdog is not modelled";
    mustWrite(wdt, Wdt::kMr, Wdt::kMrWddis);
    EXPECT_EQ(wdt.write(Wdt::kMr, Wdt::kMrWddis).fault,
              "WDT_MR can be written only once after reset");
    clock.advance(20 * VirtualClock::kTicksPerSecond);
    EXPECT_FALSE(wdt.expired());
}

TEST(WdtTest, ExpiresAfterSixteenSecondsWhenLeftRunning) {
    VirtualClock clock;
    Wdt wdt(clock);
    clock.advance(16 * VirtualClock::kTicksPerSecond - VirtualClock::kTicksPerSecond / 10);
    EXPECT_FALSE(wdt.expired());
    clock.advance(VirtualClock::kTicksPerSecond / 5);
    EXPECT_TRUE(wdt.expired());
}

}  // namespace
