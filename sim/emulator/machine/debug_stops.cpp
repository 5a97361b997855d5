#include "emulator/machine/debug_stops.h"

namespace sim::emu {

bool DebugStops::stopBefore(std::uint32_t at, bool breakpointThere) {
    if (pendingWatch_) {
        // The instruction before this one touched a watched word.
        stop_ = std::exchange(pendingWatch_, std::nullopt);
        rewind_ = true;
        return true;
    }
    if (resumeAt_ == at) {
        resumeAt_.reset();  // resuming from a breakpoint executes it
        return false;
    }
    resumeAt_.reset();
    if (breakpointThere) {
        stop_ = std::string();
        return true;
    }
    return false;
}

}  // namespace sim::emu
