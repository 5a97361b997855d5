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
    mustWrite(wdt, Wdt::kMr, Wdt::kMrWddis | 0x0FFF);
    clock.advance(20 * VirtualClock::kTicksPerSecond);
    EXPECT_FALSE(wdt.expired());
}

// After the first write the chip ignores WDT_MR: a write that keeps the watchdog disabled is
// harmless whatever its other fields, one that would have started it is a fault of the program.
TEST(WdtTest, LaterWritesAreIgnoredAndRefusedOnlyWhereTheyMeantAnotherMode) {
    struct Case {
        std::uint32_t value;
        bool refused;
    };
    const Case cases[] = {
        {Wdt::kMrWddis | 0x0FFF, false},  // the first value again
        {Wdt::kMrWddis, false},           // disabled with other fields
        {0x3FFF'AFFF, false},             // the reset value with WDDIS
        {0x3FFF'2FFF, true},              // the reset value: running
        {0x0000'0001, true},
    };
    for (const Case& c : cases) {
        VirtualClock clock;
        Wdt wdt(clock);
        mustWrite(wdt, Wdt::kMr, Wdt::kMrWddis | 0x0FFF);
        const Reply reply = wdt.write(Wdt::kMr, c.value);
        EXPECT_EQ(reply.fault.empty(), !c.refused) << std::hex << c.value << ": " << reply.fault;
        if (c.refused) {
            EXPECT_EQ(reply.fault,
                      "WDT_MR can be written only once after reset: the chip ignores this write, "
                      "so the watchdog keeps the mode in force (disabled)");
        }
        EXPECT_EQ(mustRead(wdt, Wdt::kMr), Wdt::kMrWddis | 0x0FFF) << std::hex << c.value;
        clock.advance(20 * VirtualClock::kTicksPerSecond);
        EXPECT_FALSE(wdt.expired()) << std::hex << c.value;
    }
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
