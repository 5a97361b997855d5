#include "emulator/peripherals/wdt.h"

#include <string>

namespace sim::emu {

namespace {

// A disabled watchdog does nothing with its other fields: any value with WDDIS means the same.
bool sameMode(std::uint32_t a, std::uint32_t b) {
    const bool disabledA = (a & Wdt::kMrWddis) != 0;
    const bool disabledB = (b & Wdt::kMrWddis) != 0;
    return disabledA && disabledB ? true : a == b;
}

}  // namespace

Wdt::Wdt(VirtualClock& clock) : clock_(clock) { reset(); }

void Wdt::reset() {
    registers().reset(*this);
    written_ = false;
    expiresAt_ = clock_.now() + kCounterStart * kCounterSlowCycles * VirtualClock::kSlowClockTicks;
}

bool Wdt::expired() const { return (mr_ & kMrWddis) == 0 && clock_.now() >= expiresAt_; }

const RegisterTable<Wdt>& Wdt::registers() {
    // clang-format off
    static constexpr Register<Wdt> kRows[] = {
        {.name = "WDT_MR", .offset = kMr, .access = Access::ReadWrite,
         .resetValue = kMrResetValue, .stored = &Wdt::mr_, .write = &Wdt::writeMr},
    };
    // clang-format on
    static constexpr RegisterTable<Wdt> kTable{kRows};
    return kTable;
}

Reply Wdt::read(std::uint32_t offset) { return registers().read(*this, offset); }

Reply Wdt::write(std::uint32_t offset, std::uint32_t value) {
    return registers().write(*this, offset, value);
}

Reply Wdt::writeMr(std::uint32_t value) {
    if (written_) {
        // The chip ignores every write after the first. Only one that meant another mode
        // than the one in force shows a program expecting what the chip will not do.
        if (sameMode(value, mr_)) {
            return Reply::ok();
        }
        return Reply::refused(
            "WDT_MR can be written only once after reset: the chip ignores this write, so the "
            "watchdog keeps the mode in force (" +
            std::string((mr_ & kMrWddis) != 0 ? "disabled" : "running") + ")");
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
