/*
 * Compares the machine at a read with up to four earlier states of the same streak, kept in a
 * ring, and stores it if none fits.
 */
#include "emulator/machine/loop_state.h"

#include <algorithm>

namespace sim::emu {

bool LoopState::repeats(std::uint64_t streak, std::uint32_t pc, std::uint32_t madeFrom,
                        const Registers& registers, std::span<const std::uint8_t> sram) {
    if (streak != streak_) {
        streak_ = streak;
        count_ = 0;
        next_ = 0;
    }
    for (std::size_t i = 0; i < count_; ++i) {
        const State& state = kept_[i];
        // The same input would give the same state anyway, so an equal madeFrom proves nothing;
        // the costly SRAM comparison comes last.
        if (state.pc == pc && state.madeFrom != madeFrom && state.registers == registers &&
            std::equal(sram.begin(), sram.end(), state.sram.begin(), state.sram.end())) {
            return true;
        }
    }
    State& slot = kept_[next_];
    slot.pc = pc;
    slot.madeFrom = madeFrom;
    slot.registers = registers;
    slot.sram.assign(sram.begin(), sram.end());
    next_ = (next_ + 1) % kKept;
    count_ = std::min(count_ + 1, kKept);
    return false;
}

}  // namespace sim::emu
