// Power cuts while the clock is being set: clockset killed outright at moments spread around
// its one save. Whatever the moment, the image loads and holds the old time or the new one.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>

#include "e2e_fixture.h"
#include "pty_session.h"
#include "support/console_texts.h"

namespace e2e {
namespace {

using texts::kTimePrompt;
using texts::kZonePrompt;
constexpr int kCuts = 100;

// Year and month registers (century flag included) of a chip image.
std::uint16_t yearAndMonth(const sim::Pcf8563::Registers& r) {
    using Chip = sim::Pcf8563;
    return static_cast<std::uint16_t>(r[Chip::kYears] << 8 | r[Chip::kCenturyMonths]);
}

class PowerCutE2eTest : public HostBoardTest {};

TEST_F(PowerCutE2eTest, AnImageKilledMidSettingHoldsTheOldTimeOrTheNew) {
    // Old: 2024-03-15 19:07:33 UTC. New: 2031-06-15 10:20:30 daylight time, 14:20:30 UTC.
    const sim::Pcf8563::Registers old = chipHolding(2024, 3, 15, 19, 7, 33);
    const std::uint16_t oldTime = yearAndMonth(old);
    const std::uint16_t newTime = yearAndMonth(chipHolding(2031, 6, 15, 14, 20, 30));
    std::mt19937 random(20310615);  // fixed, so that a failure can be replayed
    std::uniform_int_distribution<int> delayUs(0, 3000);
    int sawOld = 0;
    int sawNew = 0;
    for (int cut = 0; cut < kCuts; ++cut) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        writeChip(old);
        {
            PtySession session({CLOCKSET_EXE, "--rtc", image});
            // Keys typed before the console is raw would be flushed.
            ASSERT_TRUE(session.readUntilContains(kZonePrompt + "+05:00"));
            session.type(std::string("\r") + std::string(10, '\b') + "2031/06/15\r");
            ASSERT_TRUE(session.readUntil([](const std::string& out) {
                const std::size_t at = out.find(kTimePrompt);
                return at != std::string::npos && out.size() >= at + kTimePrompt.size() + 8;
            }));
            session.type(std::string(8, '\b') + "10:20:30\r");
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        }                                                // the session ends with SIGKILL
        const sim::Pcf8563::Registers now = readChip();  // fails the test unless it loads
        const std::uint16_t held = yearAndMonth(now);
        EXPECT_TRUE(held == oldTime || held == newTime) << std::hex << held;
        sawOld += held == oldTime ? 1 : 0;
        sawNew += held == newTime ? 1 : 0;
    }
    // Temporary files of cut saves may remain beside the image; nothing else may.
    int temporaries = 0;
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == "rtc.img" || name == "rtc.img.lock") continue;
        EXPECT_EQ(name.rfind(".rtc.img", 0), 0u) << name;
        ++temporaries;
    }
    closedir(d);
    RecordProperty("cuts_holding_the_old_time", sawOld);
    RecordProperty("cuts_holding_the_new_time", sawNew);
    RecordProperty("cuts_inside_the_save", temporaries);
}

}  // namespace
}  // namespace e2e
