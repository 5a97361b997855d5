/*
 * Folds repeated looks at the SRAM into one report per stack: whether paint was ever seen, the
 * greatest depth, and the first broken guard.
 */
#include "emulator/machine/stack_meter.h"

#include <algorithm>
#include <utility>

namespace sim::emu {

StackMeter::StackMeter(std::vector<StackRegion> stacks) {
    for (StackRegion& region : stacks) {
        stacks_.push_back(StackReport{std::move(region), false, StackUse{}, false, 0});
    }
}

void StackMeter::watchPaint(const std::vector<std::uint8_t>& sram) {
    for (StackReport& stack : stacks_) {
        stack.painted = stack.painted || stackPainted(sram, stack.region);
    }
}

void StackMeter::measure(const std::vector<std::uint8_t>& sram) {
    for (StackReport& stack : stacks_) {
        const StackUse use = measureStack(sram, stack.region);
        // Sticky: a stack painted earlier is still measured after its guard and all its paint are
        // overwritten.
        stack.painted = stack.painted || use.painted;
        if (!stack.painted) {
            continue;
        }
        stack.deepest.bytesUsed = std::max(stack.deepest.bytesUsed, use.bytesUsed);
        // Later broken values are ignored, so brokenGuard keeps the first one measured.
        if (!use.guardIntact && !stack.guardBroken) {
            stack.guardBroken = true;
            stack.brokenGuard = use.guard;
        }
    }
}

}  // namespace sim::emu
