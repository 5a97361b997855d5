/*
 * Computes the timer's count on demand from the master-clock cycles elapsed, instead of ticking.
 * Register handlers, status peeks and nextEvent first call update(), which moves the counter and
 * the total of completed periods forward. The interrupt line follows from that total, the total at
 * the last PIT_PIVR read and PITIEN, so driveLine() has to run after a change to one of them. The
 * counter never exceeds PIV between calls, and nextEvent relies on that.
 */
#include "emulator/peripherals/pit.h"

#include "emulator/core/text.h"

namespace sim::emu {

Pit::Pit(VirtualClock& clock) : clock_(clock) { reset(); }

void Pit::reset() {
    registers().reset(*this);
    lastMck_ = clock_.mckCycles();
    cpiv_ = 0;
    periods_ = 0;
    periodsAtRead_ = 0;
    driveLine();
}

void Pit::update() {
    const std::uint64_t mck = clock_.mckCycles();
    const std::uint64_t counts = (mck - lastMck_) / kMckPerCount;
    // Only whole counts are consumed: 40 cycles give 2 counts and move lastMck_ by 32, leaving 8
    // for the next call. It moves while the timer rests too, so idle time is not counted once the
    // timer is enabled.
    lastMck_ += counts * kMckPerCount;
    if (!running() || counts == 0) {
        return;
    }
    // The counter runs from 0 to PIV inclusive, so a period is PIV + 1 counts.
    const std::uint64_t period = std::uint64_t{mr_ & kMrPivMask} + 1;
    const std::uint64_t position = cpiv_ + counts;
    if ((mr_ & kMrPiten) != 0) {
        // One call may span several periods: with PIV 9, cpiv_ 7 and 25 counts, position is 32,
        // which adds 3 periods and leaves cpiv_ at 2.
        periods_ += position / period;
        cpiv_ = static_cast<std::uint32_t>(position % period);
    } else if (position >= period) {
        // Disabled: the counter finishes its period, then rests at 0.
        periods_ += 1;
        cpiv_ = 0;
    } else {
        cpiv_ = static_cast<std::uint32_t>(position);
    }
    driveLine();
}

// Wraps at 12 bits, so 4096 unread periods show as 0 here, while PITS and the interrupt compare
// the full totals and stay set.
std::uint32_t Pit::periodsSinceRead() const {
    return static_cast<std::uint32_t>((periods_ - periodsAtRead_) & kPicntMask);
}

std::uint32_t Pit::valueRegister() const { return (periodsSinceRead() << kPicntLow) | cpiv_; }

const RegisterTable<Pit>& Pit::registers() {
    // clang-format off
    static constexpr Register<Pit> kRows[] = {
        {.name = "PIT_MR", .offset = kMr, .access = Access::ReadWrite, .resetValue = kMrPivMask,
         .served = kMrPivMask | kMrPiten | kMrPitien, .stored = &Pit::mr_,
         .write = &Pit::writeMr},
        {.name = "PIT_SR", .offset = kSr, .access = Access::ReadOnly, .read = &Pit::readSr,
         .peek = &Pit::peekSr},
        {.name = "PIT_PIVR", .offset = kPivr, .access = Access::ReadOnly, .read = &Pit::readPivr,
         .peek = &Pit::peekValue},
        {.name = "PIT_PIIR", .offset = kPiir, .access = Access::ReadOnly, .read = &Pit::readPiir,
         .peek = &Pit::peekValue},
    };
    // clang-format on
    static constexpr RegisterTable<Pit> kTable{kRows};
    return kTable;
}

Reply Pit::read(std::uint32_t offset) { return registers().read(*this, offset); }

Reply Pit::write(std::uint32_t offset, std::uint32_t value) {
    return registers().write(*this, offset, value);
}

std::optional<std::uint32_t> Pit::peekStatus(std::uint32_t offset) {
    return registers().peek(*this, offset);
}

void Pit::driveLine() { interrupt.set((mr_ & kMrPitien) != 0 && periods_ != periodsAtRead_); }

Reply Pit::writeMr(std::uint32_t value) {
    // Time already elapsed must be counted under the old period and enable bit before mr_ changes.
    update();
    mr_ = value;
    // A count beyond the new PIV restarts at 0 without completing a period; left as it was, it
    // would make the subtraction in nextEvent wrap around.
    if (cpiv_ > (mr_ & kMrPivMask)) {
        cpiv_ = 0;
    }
    driveLine();
    modeChanged.raise();
    return Reply::ok();
}

Reply Pit::readSr() {
    const std::uint32_t sr = *peekSr();
    return Reply::statusValue(sr, sr);
}

Reply Pit::readPivr() {
    update();
    const std::uint32_t value = valueRegister();
    // This read acknowledges the periods, which clears PITS and drops the line. The value is
    // composed first, or its period count would always be 0.
    periodsAtRead_ = periods_;
    driveLine();
    return Reply::statusValue(value, value & ~kCpivMask);
}

// Shows the same value as PIT_PIVR but acknowledges nothing, so PITS and the interrupt stay as
// they are.
Reply Pit::readPiir() {
    update();
    const std::uint32_t value = valueRegister();
    return Reply::statusValue(value, value & ~kCpivMask);
}

std::optional<std::uint32_t> Pit::peekSr() {
    update();
    return periods_ != periodsAtRead_ ? kSrPits : 0;
}

std::optional<std::uint32_t> Pit::peekValue() {
    update();
    return valueRegister() & ~kCpivMask;
}

std::optional<std::uint64_t> Pit::nextEvent() {
    update();
    if (!running()) {
        return std::nullopt;
    }
    const std::uint64_t period = std::uint64_t{mr_ & kMrPivMask} + 1;
    const std::uint64_t countsLeft = period - cpiv_;
    // Counted from lastMck_, the cycle cpiv_ belongs to, not from the present cycle, which may be
    // up to 15 cycles later. With PIV 9 and cpiv_ 7, the event is 3 counts, or 48 cycles, after
    // lastMck_.
    return clock_.timeOfMckCycle(lastMck_ + countsLeft * kMckPerCount);
}

}  // namespace sim::emu
