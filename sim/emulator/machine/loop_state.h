// What a polling loop keeps from one pass to the next: the core's registers and the SRAM, as
// they stand at its reads. When the machine comes back to a state it was in at an earlier read
// of the same streak, though the value that the state was made from (the read before) differs,
// the loop kept nothing of what moved (a free-running counter), and time may jump to the next
// event without it missing a value it was waiting for. A loop that counts keeps what it read
// in a register or in memory, and is let run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sim::emu {

class LoopState {
public:
    // r0-r12, sp, lr and the CPSR.
    using Registers = std::array<std::uint32_t, 16>;
    // The states kept: a pass may read the same register from several places.
    static constexpr std::size_t kKept = 4;

    // The state at the read at pc in the given streak of the idle detector, made from the
    // value read before: true when it is one taken earlier in the streak from another value.
    // Else it is kept, in place of the oldest.
    bool repeats(std::uint64_t streak, std::uint32_t pc, std::uint32_t madeFrom,
                 const Registers& registers, std::span<const std::uint8_t> sram);

private:
    struct State {
        std::uint32_t pc = 0;
        std::uint32_t madeFrom = 0;
        Registers registers{};
        std::vector<std::uint8_t> sram;
    };

    std::uint64_t streak_ = 0;
    std::array<State, kKept> kept_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;  // the slot that the next state takes
};

}  // namespace sim::emu
