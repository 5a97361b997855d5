/*
 * Converts between ticks and master-clock cycles from an anchor, the time and count at the last
 * change of rate.
 */
#include "emulator/core/virtual_clock.h"

namespace sim::emu {

void VirtualClock::jumpTo(std::uint64_t t) {
    if (t > now_) {
        now_ = t;
    }
}

void VirtualClock::setClocks(std::uint64_t ticksPerMck, std::uint64_t ticksPerInstruction) {
    // Counted with the old period and the old anchor, so this comes before the other assignments.
    anchorMck_ = mckCycles();
    anchorTime_ = now_;
    ticksPerMck_ = ticksPerMck;
    ticksPerInstruction_ = ticksPerInstruction;
}

std::uint64_t VirtualClock::mckCycles() const {
    return anchorMck_ + (now_ - anchorTime_) / ticksPerMck_;
}

std::uint64_t VirtualClock::timeOfMckCycle(std::uint64_t cycle) const {
    if (cycle <= anchorMck_) {
        return anchorTime_;
    }
    // With the anchor at cycle 100 and tick 5000 and a period of 2, cycle 103 falls at tick 5006.
    return anchorTime_ + (cycle - anchorMck_) * ticksPerMck_;
}

std::uint64_t VirtualClock::toNanoseconds(std::uint64_t ticks) {
    // 10^9 / 36864000 = 15625 / 576, split so that the product cannot overflow.
    return (ticks / 576) * 15625 + (ticks % 576) * 15625 / 576;
}

}  // namespace sim::emu
