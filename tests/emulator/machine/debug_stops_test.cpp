// Where the debugger halts the board: breakpoints, the one resumed from, and watch hits that
// halt before the next instruction with the accessing one rewound.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/machine/debug_stops.h"
#include "emulator/machine/watch_rewind.h"

namespace {

using namespace sim::emu;

TEST(DebugStopsTest, BreakpointHaltsUnlessItIsTheOneResumedFromOnce) {
    DebugStops stops;
    // The second argument says whether a breakpoint is set at the address; the caller looks it up.
    EXPECT_FALSE(stops.stopBefore(0x100, false));
    EXPECT_TRUE(stops.stopBefore(0x104, true));
    EXPECT_EQ(stops.takeStop(), std::optional<std::string>(""));
    EXPECT_FALSE(stops.takeRewind()) << "a breakpoint rewinds nothing";

    // resumeFrom gives a single pass for this address. Without it the board would halt again on
    // the breakpoint it is leaving and never get past it.
    stops.resumeFrom(0x104);
    EXPECT_FALSE(stops.stopBefore(0x104, true)) << "resuming executes the breakpoint";
    EXPECT_TRUE(stops.stopBefore(0x104, true)) << "and only once: a loop comes back to it";

    stops.resumeFrom(0x104);
    // Asking about another address uses up the pass, although nothing halts there.
    EXPECT_FALSE(stops.stopBefore(0x108, false));
    EXPECT_TRUE(stops.stopBefore(0x104, true)) << "passed once only right at the resume";
}

TEST(DebugStopsTest, WatchHitHaltsBeforeTheNextInstructionAndAsksForTheRewind) {
    DebugStops stops;
    stops.noteWatchHit(std::string("watch:300100;"));
    stops.noteWatchHit(std::string("rwatch:300200;"));  // the first hit is the one told
    // No breakpoint is set at 0x200; the pending hit alone causes the halt, one instruction after
    // the access.
    EXPECT_TRUE(stops.stopBefore(0x200, false));
    EXPECT_TRUE(stops.takeRewind());
    EXPECT_EQ(stops.takeStop(), std::optional<std::string>("watch:300100;"));
    // takeStop hands the stop over and clears it, so it is reported once.
    EXPECT_FALSE(stops.hasStop());

    // The slice's last instruction hit it: the end of the slice makes it the stop.
    stops.noteWatchHit(std::string("awatch:300104;"));
    // No further instruction of this slice will call stopBefore, so the hit is turned into a stop
    // here.
    stops.endSlice();
    EXPECT_TRUE(stops.takeRewind());
    EXPECT_EQ(stops.takeStop(), std::optional<std::string>("awatch:300104;"));

    // A breakpoint stop came first: the watch waits for the next instruction.
    EXPECT_TRUE(stops.stopBefore(0x300, true));
    stops.noteWatchHit(std::string("watch:300108;"));
    stops.endSlice();
    // A stop is already waiting and is not replaced, so there is nothing to rewind yet. The hit is
    // kept, as watchPending shows below.
    EXPECT_FALSE(stops.takeRewind());
    EXPECT_EQ(stops.takeStop(), std::optional<std::string>(""));
    EXPECT_TRUE(stops.watchPending());
}

TEST(DebugStopsTest, StepIsTakenOnceAndCanBeAskedAgain) {
    DebugStops stops;
    stops.stepFrom(0x400);
    EXPECT_TRUE(stops.takeStep());
    EXPECT_FALSE(stops.takeStep());
    // stepAgain takes no address: it renews the step asked for before, and the pass over a
    // breakpoint at 0x400 comes back with it.
    stops.stepAgain();
    EXPECT_TRUE(stops.stepping());
    EXPECT_FALSE(stops.stopBefore(0x400, true)) << "stepping from a breakpoint executes it";
}

TEST(DebugStopsTest, AStepIsDoneOnceItsOneInstructionHasRun) {
    DebugStops stops;
    // An instruction run outside a step must not count towards one that is asked for later.
    stops.ranInstruction();
    EXPECT_FALSE(stops.stepDone()) << "running on, nothing is a step";
    stops.stepFrom(0x500);
    EXPECT_FALSE(stops.stepDone()) << "before the step's instruction";
    stops.stepAgain();  // halted at a check point before it
    EXPECT_FALSE(stops.stepDone());
    stops.ranInstruction();
    EXPECT_TRUE(stops.stepDone()) << "the next instruction halts the board";
    EXPECT_TRUE(stops.takeStep());
    EXPECT_FALSE(stops.stepDone()) << "resumed, the board runs on";
    // The step before had run its instruction, and that mark must be cleared, or the new step
    // would end before it began.
    stops.stepFrom(0x504);
    EXPECT_FALSE(stops.stepRan()) << "a new step has run nothing yet";
}

// Registers in an array; the order of writes kept.
class FakeTarget final : public gdb::Target {
public:
    std::uint32_t registerValue(unsigned number) override { return registers[number]; }
    void setRegister(unsigned number, std::uint32_t value) override {
        registers[number] = value;
        // Only writes through setRegister are listed. The test changes registers directly, so the
        // list holds just what the rewind wrote.
        written.push_back(number);
    }
    bool peekMemory(std::uint32_t, std::size_t, std::vector<std::uint8_t>&) override {
        // Memory is out of reach through this target, so the rewind has to restore bytes through
        // the function it is given.
        return false;
    }
    bool pokeMemory(std::uint32_t, const std::vector<std::uint8_t>&) override { return false; }
    std::uint64_t virtualTimeNs() const override { return 0; }
    std::uint64_t instructionCount() const override { return 0; }
    void watchMemory() override {}

    std::uint32_t registers[kRegisterCount] = {};
    std::vector<unsigned> written;
};

TEST(WatchRewindTest, StoresUndoneInReverseThenRegistersCpsrFirstAndTheInstructionReplayed) {
    FakeTarget target;
    target.registers[0] = 7;
    target.registers[15] = 0x2000;
    target.registers[16] = 0x13;
    WatchRewind rewind;
    rewind.overwritten(0x300000, {9});  // of an earlier instruction: forgotten
    // before marks the start of an instruction: it keeps the registers as they are now and drops
    // the stores noted so far.
    rewind.before(target);
    rewind.overwritten(0x300100, {1, 2, 3, 4});
    // Each note holds the bytes as they were just before that store. The word began as 1 2 3 4, so
    // undoing in the order noted would leave 5 6 7 8 behind; going backwards ends on the true
    // start.
    rewind.overwritten(0x300100, {5, 6, 7, 8});  // the same word stored twice
    // These changes stand for what the instruction did: a result in register 0, the program
    // counter 4 bytes on, and another processor mode in the CPSR.
    target.registers[0] = 99;
    target.registers[15] = 0x2004;
    target.registers[16] = 0x1F;

    std::vector<std::vector<std::uint8_t>> restored;
    rewind.rewind(target, [&](std::uint32_t address, const std::vector<std::uint8_t>& old) {
        EXPECT_EQ(address, 0x300100U);
        restored.push_back(old);
    });
    EXPECT_EQ(restored, (std::vector<std::vector<std::uint8_t>>{{5, 6, 7, 8}, {1, 2, 3, 4}}))
        << "the oldest bytes land last";
    // On ARM some registers have a copy per mode. Were the CPSR restored last, their values would
    // go to the copies of the mode being left.
    EXPECT_EQ(target.written.front(), 16U) << "CPSR selects the bank the others go to";
    EXPECT_EQ(target.registers[0], 7U);
    EXPECT_EQ(target.registers[15], 0x2000U);
    EXPECT_EQ(target.registers[16], 0x13U);

    // The replay belongs to the rewound instruction at 0x2000; the address asked about here is the
    // one 4 bytes before it.
    EXPECT_FALSE(rewind.startReplayIfAt(0x1FFC));
    // Rewinding sets up the replay again. The function does nothing, since only the addresses
    // matter from here on.
    rewind.rewind(target, [](std::uint32_t, const std::vector<std::uint8_t>&) {});
    EXPECT_TRUE(rewind.startReplayIfAt(0x2000));
    EXPECT_TRUE(rewind.replaying());
    EXPECT_FALSE(rewind.startReplayIfAt(0x2000)) << "replayed once";
}

}  // namespace
