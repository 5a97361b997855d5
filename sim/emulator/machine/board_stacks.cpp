// The stacks' side of the board: the firmware's paint is noticed, and each stack's deepest use
// and its guard word are measured at every reset and at the end of the run (stack_watch.h).
#include <algorithm>

#include "emulator/machine/board.h"

namespace sim::emu {

void Board::watchStackPaint() {
    for (StackReport& stack : stacks_) {
        stack.painted = stack.painted || stackPainted(sram_, stack.region);
    }
}

void Board::measureStacks() {
    for (StackReport& stack : stacks_) {
        const StackUse use = measureStack(sram_, stack.region);
        stack.painted = stack.painted || use.painted;
        if (!stack.painted) {
            continue;
        }
        stack.deepest.bytesUsed = std::max(stack.deepest.bytesUsed, use.bytesUsed);
        if (!use.guardIntact && !stack.guardBroken) {
            stack.guardBroken = true;
            stack.brokenGuard = use.guard;
        }
    }
}

}  // namespace sim::emu
