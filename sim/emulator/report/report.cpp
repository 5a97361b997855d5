/*
 * Prints the summary of a run for a person to read and picks the exit status of the process. Both
 * functions take the same board and result and only read them, so they can be called in either
 * order. How the run ended decides the first line and, for a fault, trap or host error, the
 * status; the stack guards decide the status of the other endings.
 */
#include "emulator/report/report.h"

#include <string>

#include "emulator/core/text.h"

namespace sim::emu {

namespace {

// A time limit and idle input explain themselves, so their detail is not printed; an interruption
// shows its detail only when there is one.
std::string ending(const RunResult& result) {
    switch (result.ending) {
    case Ending::TimeLimit:
        return "time limit reached";
    case Ending::InputIdle:
        return "console input idle";
    case Ending::Interrupted:
        return result.detail.empty() ? "interrupted" : "interrupted: " + result.detail;
    case Ending::Fault:
        return "fault: " + result.detail;
    case Ending::Trap:
        return "trap: " + result.detail;
    case Ending::HostError:
        return "host error: " + result.detail;
    }
    return {};
}

}  // namespace

void printReport(std::FILE* out, const Board& board, const RunResult& result, double hostSeconds) {
    std::fprintf(out, "emulate: %s\n", ending(result).c_str());
    std::fprintf(out, "  virtual time: %s\n", seconds(board.virtualTime()).c_str());
    std::fprintf(out, "  host time: %.3f s\n", hostSeconds);
    // printf does not convert its arguments, so the cast makes the value match %llu whatever
    // integer type the getter returns.
    std::fprintf(out, "  instructions: %llu\n",
                 static_cast<unsigned long long>(board.instructions()));
    std::fprintf(out, "  fast-forwards: %llu\n",
                 static_cast<unsigned long long>(board.fastForwards()));
    std::fprintf(out, "  resets: %u (watchdog %u)\n", board.resets(), board.watchdogResets());
    if (board.stacks().empty()) {
        std::fprintf(out, "  stacks: no painted stacks in the image\n");
    }
    for (const StackReport& stack : board.stacks()) {
        // Without paint there is no depth to give, so the line says so instead of printing 0 bytes
        // used.
        if (!stack.painted) {
            std::fprintf(out, "  stack %s: not painted yet, nothing measured\n",
                         stack.region.name.c_str());
            continue;
        }
        // The value found in place of the guard word is printed, as it may hint at what overran
        // the stack.
        const std::string guard =
            stack.guardBroken ? "overwritten (" + hex32(stack.brokenGuard) + ")" : "intact";
        std::fprintf(out, "  stack %s: %u of %u bytes used, guard %s\n", stack.region.name.c_str(),
                     static_cast<unsigned>(stack.deepest.bytesUsed),
                     static_cast<unsigned>(stack.region.size), guard.c_str());
    }
    std::fprintf(out, "  console: %llu bytes received, %llu lost, %llu sent\n",
                 static_cast<unsigned long long>(board.dbgu().received()),
                 static_cast<unsigned long long>(board.dbgu().lost()),
                 static_cast<unsigned long long>(board.dbgu().sent()));
    std::fprintf(out, "  cpu asleep: %s\n", seconds(board.asleepTime()).c_str());
    std::fprintf(out, "  i2c transfers: %llu\n",
                 static_cast<unsigned long long>(board.twi().transferCount()));
    // Printed only when the PIO made at least one clock or stop; otherwise the shortest times
    // would describe nothing.
    if (board.wires().clocks() > 0 || board.wires().stops() > 0) {
        std::fprintf(out,
                     "  i2c bus driven through the PIO: %u clocks, %u stops, SCL low at least "
                     "%llu ns, high at least %llu ns\n",
                     board.wires().clocks(), board.wires().stops(),
                     static_cast<unsigned long long>(board.wires().shortestLowNs()),
                     static_cast<unsigned long long>(board.wires().shortestHighNs()));
    }
}

// The ending outranks the guards: a fault with a broken guard returns 2, while a time limit with
// the same broken guard returns 4.
int exitStatus(const Board& board, const RunResult& result) {
    switch (result.ending) {
    case Ending::Fault:
        return kExitFault;
    case Ending::Trap:
        return kExitTrap;
    case Ending::HostError:
        return kExitCannotRun;
    case Ending::TimeLimit:
    case Ending::InputIdle:
    case Ending::Interrupted:
        // These endings are not failures in themselves, so the stacks are still looked at.
        break;
    }
    for (const StackReport& stack : board.stacks()) {
        if (stack.guardBroken) {
            return kExitStackGuard;
        }
    }
    return kExitOk;
}

}  // namespace sim::emu
