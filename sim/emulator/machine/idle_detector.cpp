/*
 * Counts successive status reads that find nothing new. A read whose stable part matches the
 * remembered one extends the streak; a new address, a changed stable part or any otherAccess()
 * restarts it. statusRead() returns true once the streak reaches kUnchangedReads.
 */
#include "emulator/machine/idle_detector.h"

#include <utility>

namespace sim::emu {

bool IdleDetector::statusRead(std::uint32_t address, std::uint32_t stable, std::uint32_t value) {
    forgetUnread(address);
    valueBefore_ = std::exchange(lastValue_, value);
    for (std::size_t i = 0; i < count_; ++i) {
        if (seen_[i].address != address) {
            continue;
        }
        if (seen_[i].stable == stable) {
            ++unchanged_;
            // A change outside the stable part does not break the streak, it is only noted.
            valuesMoved_ = valuesMoved_ || seen_[i].value != value;
        } else {
            seen_[i].stable = stable;
            newStreak();
        }
        seen_[i].value = value;
        return unchanged_ >= kUnchangedReads;
    }
    // With the table full the address goes unremembered, yet the streak still restarts.
    if (count_ < seen_.size()) {
        seen_[count_++] = Seen{address, stable, 0, value};
    }
    newStreak();
    return false;
}

void IdleDetector::newStreak() {
    unchanged_ = 0;
    valuesMoved_ = false;
    ++streak_;
}

void IdleDetector::forgetUnread(std::uint32_t address) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        Seen entry = seen_[i];
        entry.readsSince = entry.address == address ? 0 : entry.readsSince + 1;
        if (entry.readsSince <= kForgottenAfter) {
            seen_[kept++] = entry;
        }
    }
    count_ = kept;
}

void IdleDetector::otherAccess() {
    count_ = 0;
    newStreak();
}

}  // namespace sim::emu
