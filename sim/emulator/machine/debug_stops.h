// Where a debugger halts the running board: before an instruction at a breakpoint (except the
// one it resumes from), or before the instruction after one that touched a watched word, which
// is then rewound and stops the board as the core's watchpoint unit would, before the access.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace sim::emu {

class DebugStops {
public:
    // Before the instruction at `at`: true when the board halts there.
    bool stopBefore(std::uint32_t at, bool breakpointThere);
    bool watchPending() const { return pendingWatch_.has_value(); }
    // An access of the running instruction hit a watchpoint: hit is the stop reply's extra.
    void noteWatchHit(std::optional<std::string> hit) {
        if (!pendingWatch_) {
            pendingWatch_ = std::move(hit);
        }
    }
    // The slice ended: a watch hit by its last instruction is the stop, unless one came first.
    void endSlice() {
        if (pendingWatch_ && !stop_) {
            stop_ = std::exchange(pendingWatch_, std::nullopt);
            rewind_ = true;
        }
    }
    // The instruction that hit a watch is to be undone.
    bool takeRewind() { return std::exchange(rewind_, false); }
    bool hasStop() const { return stop_.has_value(); }
    // The stop reply's extra, once.
    std::optional<std::string> takeStop() { return std::exchange(stop_, std::nullopt); }

    // The debugger resumes the board at pc, or steps one instruction from it.
    void resumeFrom(std::uint32_t pc) { resumeAt_ = pc; }
    void stepFrom(std::uint32_t pc) {
        resumeAt_ = pc;
        stepping_ = true;
        stepRan_ = false;
    }
    // The instruction that a step runs has begun (or is replayed after a watch's rewind).
    void ranInstruction() { stepRan_ = stepping_; }
    // Before an instruction: the step has run its one, so the board halts before this one.
    bool stepDone() const { return stepping_ && stepRan_; }
    bool stepRan() const { return stepRan_; }
    bool stepping() const { return stepping_; }
    // The step stopped at a check point before its instruction ran.
    void stepAgain() { stepping_ = true; }
    bool takeStep() { return std::exchange(stepping_, false); }

private:
    // The board counts a step's instruction itself rather than leaving it to the engine's own
    // limit, which a stop from the code hook can leave unheeded on the next start.
    bool stepping_ = false;
    bool stepRan_ = false;
    std::optional<std::uint32_t> resumeAt_;    // the breakpoint there is passed once on resuming
    std::optional<std::string> stop_;          // the stop reply's extra of a breakpoint or watch
    std::optional<std::string> pendingWatch_;  // a watchpoint hit by the instruction that runs
    bool rewind_ = false;
};

}  // namespace sim::emu
