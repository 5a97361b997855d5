#include "emulator/machine/idle_detector.h"

namespace sim::emu {

bool IdleDetector::statusRead(std::uint32_t address, std::uint32_t stable) {
    forgetUnread(address);
    for (std::size_t i = 0; i < count_; ++i) {
        if (seen_[i].address != address) {
            continue;
        }
        if (seen_[i].stable == stable) {
            ++unchanged_;
        } else {
            seen_[i].stable = stable;
            unchanged_ = 0;
        }
        return unchanged_ >= kUnchangedReads;
    }
    if (count_ < seen_.size()) {
        seen_[count_++] = Seen{address, stable, 0};
    }
    unchanged_ = 0;
    return false;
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
    unchanged_ = 0;
}

}  // namespace sim::emu
