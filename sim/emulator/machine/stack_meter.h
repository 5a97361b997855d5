// The thread stacks over a whole run: when the firmware has painted each, the deepest use seen
// at any reset or at the end, and the first broken guard word.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/machine/stack_watch.h"

namespace sim::emu {

struct StackReport {
    StackRegion region;
    bool painted = false;  // the firmware has painted it; only then is its use measured
    StackUse deepest;      // the deepest use seen over all boots
    bool guardBroken = false;
    std::uint32_t brokenGuard = 0;
};

class StackMeter {
public:
    explicit StackMeter(std::vector<StackRegion> stacks);

    // sram holds the whole SRAM. Looked at often: the paint may be gone by the next measure.
    void watchPaint(const std::vector<std::uint8_t>& sram);
    // Before a reset and at the end of the run.
    void measure(const std::vector<std::uint8_t>& sram);

    const std::vector<StackReport>& reports() const { return stacks_; }

private:
    std::vector<StackReport> stacks_;
};

}  // namespace sim::emu
