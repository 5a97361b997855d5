// The board's virtual time. One tick is 1/36.864 MHz, the least common multiple of the slow
// clock (32.768 kHz) and the main oscillator (18.432 MHz), so every clock of the board is a
// whole number of ticks and time stays exact integer arithmetic.
#pragma once

#include <cstdint>

namespace sim::emu {

class VirtualClock {
public:
    static constexpr std::uint64_t kTicksPerSecond = 36'864'000;
    static constexpr std::uint64_t kSlowClockTicks = 1125;  // 32.768 kHz
    static constexpr std::uint64_t kMainClockTicks = 2;     // 18.432 MHz

    std::uint64_t now() const { return now_; }
    void advance(std::uint64_t ticks) { now_ += ticks; }
    // Moves time forward to t; a t in the past changes nothing.
    void jumpTo(std::uint64_t t);

    // The master clock and the processor clock as periods in ticks.
    void setClocks(std::uint64_t ticksPerMck, std::uint64_t ticksPerInstruction);
    std::uint64_t ticksPerMck() const { return ticksPerMck_; }
    std::uint64_t ticksPerInstruction() const { return ticksPerInstruction_; }
    std::uint64_t mckHz() const { return kTicksPerSecond / ticksPerMck_; }

    // Master-clock cycles since power-on, counted on across changes of its rate.
    std::uint64_t mckCycles() const;
    // The first moment at which mckCycles() reaches cycle, at the present rate.
    std::uint64_t timeOfMckCycle(std::uint64_t cycle) const;

    std::uint64_t slowCycles() const { return now_ / kSlowClockTicks; }
    static std::uint64_t timeOfSlowCycle(std::uint64_t cycle) { return cycle * kSlowClockTicks; }

    static std::uint64_t toNanoseconds(std::uint64_t ticks);
    static std::uint64_t fromMilliseconds(std::uint64_t ms) {
        return ms * (kTicksPerSecond / 1000);
    }

private:
    std::uint64_t now_ = 0;
    std::uint64_t ticksPerMck_ = kSlowClockTicks;
    std::uint64_t ticksPerInstruction_ = kSlowClockTicks;
    std::uint64_t anchorTime_ = 0;  // when the present rate began
    std::uint64_t anchorMck_ = 0;   // mckCycles() at that moment
};

}  // namespace sim::emu
