#include "emulator/peripherals/pmc.h"
#include "emulator/peripherals/register_table.h"

#include "emulator/core/memory_map.h"
#include "emulator/core/text.h"

namespace sim::emu {

namespace {

constexpr std::uint32_t kMorKnownBits = Pmc::kMorMoscen | (0xFFU << Pmc::kMorOscountLow);
constexpr std::uint32_t kMckrKnownBits =
    0x3U | (0x7U << Pmc::kMckrPresLow) | (0x3U << Pmc::kMckrMdivLow);
constexpr std::uint32_t kPresReserved = 7;
constexpr std::uint32_t kMdivReserved = 3;

}  // namespace

Pmc::Pmc(VirtualClock& clock) : clock_(clock) { reset(); }

void Pmc::reset() {
    enabledClocks_ = 0;
    mor_ = 0;
    pllar_ = 0;
    mckr_ = 0;
    oscillatorStableAt_ = 0;
    mckReadyAt_ = 0;
    clock_.setClocks(VirtualClock::kSlowClockTicks, VirtualClock::kSlowClockTicks);
}

bool Pmc::peripheralClockEnabled(unsigned id) const {
    return id == kPeripheralIdSysc || (enabledClocks_ & bit(id)) != 0;
}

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

Reply Pmc::read(std::uint32_t offset) {
    switch (offset) {
    case kPcer:
        return Reply::writeOnly();
    case kCkgrMor:
        return Reply::ok(mor_);
    case kCkgrMcfr: {
        const std::uint32_t mcfr =
            mainOscillatorStable() ? (kMcfrMainrdy | kMainFrequencyCount) : 0;
        return Reply::statusValue(mcfr, mcfr);
    }
    case kCkgrPllar:
        return Reply::ok(pllar_);
    case kMckr:
        return Reply::ok(mckr_);
    case kSr: {
        const std::uint32_t sr = status();
        return Reply::statusValue(sr, sr);
    }
    default:
        return Reply::noRegister();
    }
}

Reply Pmc::write(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
    case kPcer:
        enabledClocks_ |= value;
        return Reply::ok();
    case kCkgrMor:
        return writeMor(value);
    case kCkgrMcfr:
    case kSr:
        return Reply::readOnly();
    case kCkgrPllar:
        pllar_ = value;
        return Reply::ok();
    case kMckr:
        return writeMckr(value);
    default:
        return Reply::noRegister();
    }
}

Reply Pmc::writeMor(std::uint32_t value) {
    if (const std::optional<Reply> refused = unmodelledBits("CKGR_MOR", value, kMorKnownBits)) {
        return *refused;
    }
    const bool wasEnabled = (mor_ & kMorMoscen) != 0;
    const bool enable = (value & kMorMoscen) != 0;
    if (!enable && field(mckr_, kMckrCssLow, 2) == kCssMain) {
        return Reply::refused("the main oscillator is stopped while it drives the master clock");
    }
    if (enable && !wasEnabled) {
        const std::uint64_t startup =
            std::uint64_t{field(value, kMorOscountLow, 8)} * kOscountUnitSlowCycles;
        oscillatorStableAt_ = VirtualClock::timeOfSlowCycle(clock_.slowCycles() + startup);
    }
    mor_ = value;
    return Reply::ok();
}

Reply Pmc::writeMckr(std::uint32_t value) {
    if (const std::optional<Reply> refused = unmodelledBits("PMC_MCKR", value, kMckrKnownBits)) {
        return *refused;
    }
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
    const std::uint64_t ticksPerInstruction = sourceTicks << pres;
    clock_.setClocks(ticksPerInstruction << mdiv, ticksPerInstruction);
    mckr_ = value;
    mckReadyAt_ = VirtualClock::timeOfSlowCycle(clock_.slowCycles() + kMckSwitchSlowCycles);
    clockChanged.raise();
    return Reply::ok();
}

std::optional<std::uint32_t> Pmc::peekStatus(std::uint32_t offset) {
    if (offset == kSr) {
        return status();
    }
    if (offset == kCkgrMcfr) {
        return mainOscillatorStable() ? (kMcfrMainrdy | kMainFrequencyCount) : 0;
    }
    return std::nullopt;
}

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
