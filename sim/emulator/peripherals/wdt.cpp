#include "emulator/peripherals/wdt.h"

namespace sim::emu {

Wdt::Wdt(VirtualClock& clock) : clock_(clock) { reset(); }

void Wdt::reset() {
    mr_ = kMrResetValue;
    written_ = false;
    expiresAt_ = clock_.now() + kCounterStart * kCounterSlowCycles * VirtualClock::kSlowClockTicks;
}

bool Wdt::expired() const { return (mr_ & kMrWddis) == 0 && clock_.now() >= expiresAt_; }

Reply Wdt::read(std::uint32_t offset) {
    if (offset == kMr) {
        return Reply::ok(mr_);
    }
    return Reply::noRegister();
}

Reply Wdt::write(std::uint32_t offset, std::uint32_t value) {
    if (offset != kMr) {
        return Reply::noRegister();
    }
    if (written_) {
        return Reply::refused("WDT_MR can be written only once after reset");
    }
    if ((value & kMrWddis) == 0) {
        return Reply::refused("a running watchdog is not modelled: WDT_MR must set WDDIS");
    }
    written_ = true;
    mr_ = value;
    return Reply::ok();
}

std::optional<std::uint64_t> Wdt::nextEvent() {
    if ((mr_ & kMrWddis) != 0) {
        return std::nullopt;
    }
    return expiresAt_;
}

}  // namespace sim::emu
