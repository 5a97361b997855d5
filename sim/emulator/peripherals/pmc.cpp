/*
 * Applies the firmware's clock setup to the shared virtual clock and reports when each change has
 * settled. Writes to CKGR_MOR and PMC_MCKR store the future moment at which their ready bit
 * appears; status reads just compare those moments with the present time, so nothing has to run in
 * between. nextEvent hands out the same moments, which lets a caller see when a polled bit will
 * change. The expected order is to enable the main oscillator, wait for MOSCS, then select it as
 * the master clock; selecting it earlier is refused.
 */
#include "emulator/peripherals/pmc.h"

#include "emulator/core/memory_map.h"
#include "emulator/core/text.h"

namespace sim::emu {

namespace {

// Bits outside these masks, 0x0000FF01 and 0x0000031F, are refused by the register table before
// the write handlers run.
constexpr std::uint32_t kMorKnownBits = Pmc::kMorMoscen | (0xFFU << Pmc::kMorOscountLow);
constexpr std::uint32_t kMckrKnownBits =
    0x3U | (0x7U << Pmc::kMckrPresLow) | (0x3U << Pmc::kMckrMdivLow);
constexpr std::uint32_t kPresReserved = 7;
constexpr std::uint32_t kMdivReserved = 3;

}  // namespace

Pmc::Pmc(VirtualClock& clock) : clock_(clock) { reset(); }

// Zeroed registers mean the slow clock undivided, and setClocks brings the virtual clock in line
// with that. Ready moments of 0 lie in the past, so MCKRDY is set at once, while MOSCS stays clear
// because MOSCEN is clear.
void Pmc::reset() {
    enabledClocks_ = 0;
    registers().reset(*this);
    oscillatorStableAt_ = 0;
    mckReadyAt_ = 0;
    clock_.setClocks(VirtualClock::kSlowClockTicks, VirtualClock::kSlowClockTicks);
}

bool Pmc::peripheralClockEnabled(unsigned id) const {
    // The system controller's clock counts as on whatever was written to PMC_PCER. Other ids must
    // be below 32, because bit() shifts a 32-bit value.
    return id == kPeripheralIdSysc || (enabledClocks_ & bit(id)) != 0;
}

// The enable bit has to be tested as well, since the stored moment stays in the past after the
// oscillator is switched off.
bool Pmc::mainOscillatorStable() const {
    return (mor_ & kMorMoscen) != 0 && clock_.now() >= oscillatorStableAt_;
}

std::uint32_t Pmc::status() const {
    std::uint32_t sr = 0;
    if (mainOscillatorStable()) {
        sr |= kSrMoscs;
    }
    if (clock_.now() >= mckReadyAt_) {
        sr |= kSrMckrdy;
    }
    return sr;
}

// CKGR_PLLAR has no handler: its value is kept and read back but changes no clock, and writeMckr
// refuses PLLA as a source.
const RegisterTable<Pmc>& Pmc::registers() {
    // clang-format off
    static constexpr Register<Pmc> kRows[] = {
        {.name = "PMC_PCER", .offset = kPcer, .access = Access::WriteOnly,
         .write = &Pmc::enableClocks},
        {.name = "CKGR_MOR", .offset = kCkgrMor, .access = Access::ReadWrite,
         .served = kMorKnownBits, .stored = &Pmc::mor_, .write = &Pmc::writeMor},
        {.name = "CKGR_MCFR", .offset = kCkgrMcfr, .access = Access::ReadOnly,
         .read = &Pmc::readMcfr, .peek = &Pmc::peekMcfr},
        {.name = "CKGR_PLLAR", .offset = kCkgrPllar, .access = Access::ReadWrite,
         .stored = &Pmc::pllar_},
        {.name = "PMC_MCKR", .offset = kMckr, .access = Access::ReadWrite,
         .served = kMckrKnownBits, .stored = &Pmc::mckr_, .write = &Pmc::writeMckr},
        {.name = "PMC_SR", .offset = kSr, .access = Access::ReadOnly, .read = &Pmc::readSr,
         .peek = &Pmc::peekSr},
    };
    // clang-format on
    static constexpr RegisterTable<Pmc> kTable{kRows};
    return kTable;
}

Reply Pmc::read(std::uint32_t offset) { return registers().read(*this, offset); }

Reply Pmc::write(std::uint32_t offset, std::uint32_t value) {
    return registers().write(*this, offset, value);
}

std::optional<std::uint32_t> Pmc::peekStatus(std::uint32_t offset) {
    return registers().peek(*this, offset);
}

Reply Pmc::enableClocks(std::uint32_t value) {
    enabledClocks_ |= value;
    return Reply::ok();
}

std::uint32_t Pmc::frequency() const {
    // Reads 0 until the oscillator is stable, then 0x00012328: MAINRDY in bit 16 and the count
    // 9000.
    return mainOscillatorStable() ? (kMcfrMainrdy | kMainFrequencyCount) : 0;
}

Reply Pmc::readMcfr() {
    const std::uint32_t mcfr = frequency();
    return Reply::statusValue(mcfr, mcfr);
}

Reply Pmc::readSr() {
    const std::uint32_t sr = status();
    return Reply::statusValue(sr, sr);
}

std::optional<std::uint32_t> Pmc::peekMcfr() { return frequency(); }

std::optional<std::uint32_t> Pmc::peekSr() { return status(); }

Reply Pmc::writeMor(std::uint32_t value) {
    const bool wasEnabled = (mor_ & kMorMoscen) != 0;
    const bool enable = (value & kMorMoscen) != 0;
    // CSS is taken from the PMC_MCKR value in force, so firmware must move the master clock to
    // another source before it stops the oscillator.
    if (!enable && field(mckr_, kMckrCssLow, 2) == kCssMain) {
        return Reply::refused("the main oscillator is stopped while it drives the master clock");
    }
    // Only the change from off to on starts the wait; writing another OSCOUNT while enabled does
    // not restart it. An OSCOUNT of 8 gives 64 slow cycles, so enabling in slow cycle 1000 sets
    // MOSCS at 1064.
    if (enable && !wasEnabled) {
        const std::uint64_t startup =
            std::uint64_t{field(value, kMorOscountLow, 8)} * kOscountUnitSlowCycles;
        oscillatorStableAt_ = VirtualClock::timeOfSlowCycle(clock_.slowCycles() + startup);
    }
    mor_ = value;
    return Reply::ok();
}

// Every refusal comes before the first change, so a refused write leaves both the register and the
// running clocks as they were.
Reply Pmc::writeMckr(std::uint32_t value) {
    const std::uint32_t css = field(value, kMckrCssLow, 2);
    const std::uint32_t pres = field(value, kMckrPresLow, 3);
    const std::uint32_t mdiv = field(value, kMckrMdivLow, 2);
    std::uint64_t sourceTicks = VirtualClock::kSlowClockTicks;
    if (css == kCssMain) {
        if (!mainOscillatorStable()) {
            return Reply::refused("the main oscillator is selected before MOSCS is set");
        }
        sourceTicks = VirtualClock::kMainClockTicks;
    } else if (css != kCssSlow) {
        return Reply::refused(css == kCssPlla ? "PLLA as the master clock source is not modelled"
                                              : "CSS 3 is reserved");
    }
    if (pres == kPresReserved || mdiv == kMdivReserved) {
        return Reply::refused("reserved PRES or MDIV value");
    }
    // PRES and MDIV are powers of two, and a slower clock has more ticks per cycle. With PRES 1
    // and MDIV 1 an instruction takes 2 times the source's ticks and a master-clock cycle 4 times.
    const std::uint64_t ticksPerInstruction = sourceTicks << pres;
    clock_.setClocks(ticksPerInstruction << mdiv, ticksPerInstruction);
    mckr_ = value;
    // The new rate applies at once; only MCKRDY lags. A write in slow cycle 100 shows it clear
    // until cycle 104.
    mckReadyAt_ = VirtualClock::timeOfSlowCycle(clock_.slowCycles() + kMckSwitchSlowCycles);
    // Raised last, so that the clock and the register already hold the new setting.
    clockChanged.raise();
    return Reply::ok();
}

// Only moments still ahead count; once both have passed there is nothing to wait for until another
// write or a reset.
std::optional<std::uint64_t> Pmc::nextEvent() {
    std::optional<std::uint64_t> next;
    const std::uint64_t now = clock_.now();
    if ((mor_ & kMorMoscen) != 0 && oscillatorStableAt_ > now) {
        next = oscillatorStableAt_;
    }
    if (mckReadyAt_ > now) {
        next = earliest(next, mckReadyAt_);
    }
    return next;
}

}  // namespace sim::emu
