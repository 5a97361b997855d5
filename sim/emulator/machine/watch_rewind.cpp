/*
 * Keeps a journal of one instruction's stores and a copy of the registers before it, from which
 * both are put back.
 */
#include "emulator/machine/watch_rewind.h"

#include <utility>

namespace sim::emu {

void WatchRewind::before(gdb::Target& target) {
    stores_.clear();
    for (unsigned n = 0; n < gdb::Target::kRegisterCount; ++n) {
        registers_[n] = target.registerValue(n);
    }
}

void WatchRewind::overwritten(std::uint32_t address, std::vector<std::uint8_t> old) {
    stores_.push_back(Overwritten{address, std::move(old)});
}

void WatchRewind::rewind(gdb::Target& target, const Restore& restore) {
    // Newest first: where two stores overlap, the oldest bytes must land last.
    for (auto it = stores_.rbegin(); it != stores_.rend(); ++it) {
        restore(it->address, it->old);
    }
    stores_.clear();
    constexpr unsigned kCpsr = gdb::Target::kRegisterCount - 1;
    target.setRegister(kCpsr, registers_[kCpsr]);
    for (unsigned n = 0; n < kCpsr; ++n) {
        target.setRegister(n, registers_[n]);
    }
    // The restored pc, which startReplayIfAt compares with the next instruction's address.
    replay_ = registers_[15];
}

}  // namespace sim::emu
