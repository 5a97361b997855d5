#include "emulator/peripherals/pit.h"

#include "emulator/core/text.h"

namespace sim::emu {

Pit::Pit(VirtualClock& clock) : clock_(clock) { reset(); }

void Pit::reset() {
    mr_ = kMrPivMask;
    lastMck_ = clock_.mckCycles();
    cpiv_ = 0;
    periods_ = 0;
    periodsAtRead_ = 0;
}

void Pit::update() {
    const std::uint64_t mck = clock_.mckCycles();
    const std::uint64_t counts = (mck - lastMck_) / kMckPerCount;
    lastMck_ += counts * kMckPerCount;
    if (!running() || counts == 0) {
        return;
    }
    const std::uint64_t period = std::uint64_t{mr_ & kMrPivMask} + 1;
    const std::uint64_t position = cpiv_ + counts;
    if ((mr_ & kMrPiten) != 0) {
        periods_ += position / period;
        cpiv_ = static_cast<std::uint32_t>(position % period);
    } else if (position >= period) {
        // Disabled: the counter finishes its period, then rests at 0.
        periods_ += 1;
        cpiv_ = 0;
    } else {
        cpiv_ = static_cast<std::uint32_t>(position);
    }
}

std::uint32_t Pit::periodsSinceRead() const {
    return static_cast<std::uint32_t>((periods_ - periodsAtRead_) & kPicntMask);
}

std::uint32_t Pit::valueRegister() const { return (periodsSinceRead() << kPicntLow) | cpiv_; }

Reply Pit::read(std::uint32_t offset) {
    update();
    switch (offset) {
    case kMr:
        return Reply::ok(mr_);
    case kSr: {
        const std::uint32_t sr = periods_ != periodsAtRead_ ? kSrPits : 0;
        return Reply::statusValue(sr, sr);
    }
    case kPivr: {
        const std::uint32_t value = valueRegister();
        periodsAtRead_ = periods_;
        return Reply::statusValue(value, value & ~kCpivMask);
    }
    case kPiir: {
        const std::uint32_t value = valueRegister();
        return Reply::statusValue(value, value & ~kCpivMask);
    }
    default:
        return Reply::noRegister();
    }
}

Reply Pit::write(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
    case kMr:
        if ((value & kMrPitien) != 0) {
            return Reply::refused(
                "PITIEN: interrupts are not modelled (the firmware polls the PIT)");
        }
        if (const std::optional<Reply> refused =
                unmodelledBits("PIT_MR", value, kMrPivMask | kMrPiten)) {
            return *refused;
        }
        update();
        mr_ = value;
        if (cpiv_ > (mr_ & kMrPivMask)) {
            cpiv_ = 0;
        }
        modeChanged.raise();
        return Reply::ok();
    case kSr:
    case kPivr:
    case kPiir:
        return Reply::readOnly();
    default:
        return Reply::noRegister();
    }
}

std::optional<std::uint32_t> Pit::peekStatus(std::uint32_t offset) {
    update();
    switch (offset) {
    case kSr:
        return periods_ != periodsAtRead_ ? kSrPits : 0;
    case kPivr:
    case kPiir:
        return valueRegister() & ~kCpivMask;
    default:
        return std::nullopt;
    }
}

std::string Pit::periodFault() const {
    if ((mr_ & kMrPiten) == 0) {
        return {};
    }
    const std::uint64_t counts = std::uint64_t{mr_ & kMrPivMask} + 1;
    const std::uint64_t periodTicks = counts * kMckPerCount * clock_.ticksPerMck();
    const std::uint64_t wantedTicks = VirtualClock::kTicksPerSecond / 1000;
    const std::uint64_t error =
        periodTicks > wantedTicks ? periodTicks - wantedTicks : wantedTicks - periodTicks;
    if (error * kPeriodToleranceParts <= wantedTicks) {
        return {};
    }
    return "the PIT period is " + std::to_string(counts) + " counts of MCK/16 at MCK " +
           std::to_string(clock_.mckHz()) + " Hz, " +
           std::to_string(VirtualClock::toNanoseconds(periodTicks)) +
           " ns, not the system timer's 1 ms within 0.01 % (PIT_MR PIV " +
           std::to_string(mr_ & kMrPivMask) + ")";
}

std::optional<std::uint64_t> Pit::nextEvent() {
    update();
    if (!running()) {
        return std::nullopt;
    }
    const std::uint64_t period = std::uint64_t{mr_ & kMrPivMask} + 1;
    const std::uint64_t countsLeft = period - cpiv_;
    return clock_.timeOfMckCycle(lastMck_ + countsLeft * kMckPerCount);
}

}  // namespace sim::emu
