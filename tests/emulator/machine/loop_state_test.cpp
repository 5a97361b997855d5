// The state of a polling loop: when it shows the loop kept nothing of a value that moved.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/machine/loop_state.h"

namespace {

using sim::emu::LoopState;

// Feeds LoopState the passes of a polling loop and checks when it calls the last one a repetition:
// the same registers and SRAM at the same pc, made from a different read value. Each table row is
// one streak on a fresh state, and a separate test covers the change of streak.
struct Pass {
    std::uint32_t pc;
    std::uint32_t madeFrom;
    std::uint32_t r0;
    std::uint8_t sram;
};

struct Case {
    const char* name;
    std::vector<Pass> passes;  // in one streak
    bool repeats;              // the last pass is found a repetition
};

TEST(LoopStateTest, ARepetitionIsTheSameStateAtTheSameReadFromAnotherValue) {
    // In the last row r0 is 1 again only at the sixth pass, after four other states have pushed
    // the first one out.
    const std::vector<Case> cases = {
        {"the same state from another value", {{0x100, 5, 1, 0}, {0x100, 6, 1, 0}}, true},
        {"the same state from the same value (a count read twice)",
         {{0x100, 5, 1, 0}, {0x100, 5, 1, 0}},
         false},
        {"a register holds what was read", {{0x100, 5, 5, 0}, {0x100, 6, 6, 0}}, false},
        {"the SRAM holds what was read", {{0x100, 5, 1, 5}, {0x100, 6, 1, 6}}, false},
        {"another read of the same pass", {{0x100, 5, 1, 0}, {0x200, 6, 1, 0}}, false},
        {"a pass that reads twice from one place, called from two",
         {{0x100, 5, 1, 0}, {0x100, 6, 2, 0}, {0x100, 7, 1, 0}},
         true},
        {"the state kept longest ago is forgotten",
         {{0x100, 1, 1, 0},
          {0x100, 2, 2, 0},
          {0x100, 3, 3, 0},
          {0x100, 4, 4, 0},
          {0x100, 5, 5, 0},
          {0x100, 6, 1, 0}},
         false},
    };
    for (const Case& c : cases) {
        LoopState state;
        bool repeated = false;
        for (const Pass& pass : c.passes) {
            LoopState::Registers registers{};
            registers[0] = pass.r0;
            const std::vector<std::uint8_t> sram(64, pass.sram);
            // Only the last pass's answer survives the loop. In the row called from two places,
            // pass 3 matches pass 1 (r0 1, from 7 and 5), not the pass just before it.
            repeated = state.repeats(1, pass.pc, pass.madeFrom, registers, sram);
        }
        EXPECT_EQ(repeated, c.repeats) << c.name;
    }
}

TEST(LoopStateTest, ANewStreakForgetsTheStatesOfTheLast) {
    LoopState state;
    const LoopState::Registers registers{};
    const std::vector<std::uint8_t> sram(64, 0);
    EXPECT_FALSE(state.repeats(1, 0x100, 5, registers, sram));
    // Only the value read differs from the call above, so under the same streak number this would
    // be a repetition.
    EXPECT_FALSE(state.repeats(2, 0x100, 6, registers, sram));
    EXPECT_TRUE(state.repeats(2, 0x100, 7, registers, sram));
}

}  // namespace
