// Signals and interrupt lines: who hears what, and when.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/interrupt_line.h"
#include "emulator/core/signal.h"

namespace {

using namespace sim::emu;

// Both listeners must hear 1 before either hears 2, which the order of the four strings shows.
TEST(SignalTest, EveryListenerHearsEachRaiseInTheOrderConnected) {
    Signal<int> signal;
    std::vector<std::string> heard;
    signal.raise(0);  // nobody connected: nothing happens
    signal.connect([&](int n) { heard.push_back("a" + std::to_string(n)); });
    signal.connect([&](int n) { heard.push_back("b" + std::to_string(n)); });
    signal.raise(1);
    signal.raise(2);
    EXPECT_EQ(heard, (std::vector<std::string>{"a1", "b1", "a2", "b2"}));
}

// Connecting calls the sink at once with the level kept from the earlier raise, the first true.
// The second raise and the second lower change nothing and go unheard, which leaves false and then
// true from set().
TEST(InterruptLineTest, SinkHearsThePresentLevelAndThenOnlyChanges) {
    InterruptLine line;
    line.raise();  // before the wiring: the level is kept
    std::vector<bool> heard;
    line.connect([&](bool high) { heard.push_back(high); });
    line.raise();
    line.lower();
    line.lower();
    line.set(true);
    EXPECT_EQ(heard, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(line.high());
}

TEST(WiredOrTest, OutputIsHighWhileAnyInputIs) {
    WiredOr shared;
    InterruptLine pit;
    InterruptLine dbgu;
    ASSERT_TRUE(shared.attach(pit));
    ASSERT_TRUE(shared.attach(dbgu));
    std::vector<bool> heard;
    // Both inputs are low here, so the sink first hears false. The second raise and the first
    // lower leave the output high and add nothing to `heard`.
    shared.output().connect([&](bool high) { heard.push_back(high); });
    pit.raise();
    dbgu.raise();
    pit.lower();
    EXPECT_TRUE(shared.output().high()) << "the DBGU still asks";
    dbgu.lower();
    EXPECT_EQ(heard, (std::vector<bool>{false, true, false}));

    // Two of the inputs are taken by `pit` and `dbgu`. The vector gets its full size at once, so
    // no line moves in memory after it is attached.
    std::vector<InterruptLine> more(WiredOr::kMaxInputs - 2);
    for (InterruptLine& line : more) {
        ASSERT_TRUE(shared.attach(line));
    }
    InterruptLine oneTooMany;
    EXPECT_FALSE(shared.attach(oneTooMany));
    more.back().raise();
    EXPECT_TRUE(shared.output().high()) << "the 32nd input counts too";
}

}  // namespace
