// Undoing the instruction that hit a watchpoint: the words its stores overwrote and the
// registers before it, so that the board halts before the access and runs the instruction
// again, uncounted, when it resumes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "emulator/debug/gdb_stub.h"

namespace sim::emu {

class WatchRewind {
public:
    // Puts bytes back at an address of the board's memory.
    using Restore = std::function<void(std::uint32_t address, const std::vector<std::uint8_t>&)>;

    // Before each instruction while watchpoints are set: the last one's stores are forgotten
    // and the registers kept as they are now.
    void before(gdb::Target& target);
    // Before a store of the running instruction: the bytes it overwrites.
    void overwritten(std::uint32_t address, std::vector<std::uint8_t> old);
    // The stores undone in reverse order, then the registers, CPSR first (it selects the bank
    // the others go to); the instruction is replayed when the board resumes.
    void rewind(gdb::Target& target, const Restore& restore);
    // At the start of each instruction: whether it is the one replayed.
    bool startReplayIfAt(std::uint64_t address) {
        replaying_ = replay_ == address;
        replay_.reset();
        return replaying_;
    }
    bool replaying() const { return replaying_; }

private:
    struct Overwritten {
        std::uint32_t address;
        std::vector<std::uint8_t> old;
    };

    std::vector<Overwritten> stores_;
    std::array<std::uint32_t, gdb::Target::kRegisterCount> registers_{};
    std::optional<std::uint32_t> replay_;
    bool replaying_ = false;
};

}  // namespace sim::emu
