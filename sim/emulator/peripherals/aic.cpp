/*
 * Models the interrupt controller as a few bit masks and a priority stack from which nIRQ is
 * computed anew. Source lines and register writes change the masks; sourceToEnter picks the winner
 * from them, and updateIrq drives the line from that choice. Entering through AIC_IVR pushes a
 * level and AIC_EOICR pops it, so each change to this state must be followed by updateIrq, or the
 * core would see a stale line.
 */
#include "emulator/peripherals/aic.h"

#include "emulator/core/text.h"

namespace sim::emu {

namespace {

constexpr std::uint32_t kSmrKnownBits = Aic::kSmrPriorMask | Aic::kSmrSrctypeMask;
constexpr std::uint32_t kDcrKnownBits = Aic::kDcrProt | Aic::kDcrGmsk;
// 0x080 + 4 * 32 = 0x100, the offset of AIC_IVR, where the table takes over.
constexpr std::uint32_t kSourceRegistersEnd = Aic::kSvr + 4 * Aic::kSources;
// nIRQ is for the sources above the FIQ's.
constexpr std::uint32_t kIrqSources = ~bit(Aic::kSourceFiq);
// Below priority 0, so that even a source of the lowest priority can enter when the stack is
// empty.
constexpr int kNoLevel = -1;

}  // namespace

Aic::Aic() { reset(); }

// levels_ is left alone, as the lines belong to the peripherals that drive them; a level-sensitive
// source whose line is high is still pending after the reset.
void Aic::reset() {
    registers().reset(*this);
    smr_.fill(0);
    svr_.fill(0);
    edgesLatched_ = 0;
    depth_ = 0;
    shownInProtectMode_.reset();
    updateIrq();
}

const RegisterTable<Aic>& Aic::registers() {
    // AIC_SMR(n) and AIC_SVR(n), 32 of each, are served beside the table (readSourceRegister).
    // clang-format off
    static constexpr Register<Aic> kRows[] = {
        {.name = "AIC_IVR", .offset = kIvr, .access = Access::ReadWrite, .read = &Aic::readIvr,
         .write = &Aic::writeIvr, .guard = &Aic::ivrWriteRefused},
        {.name = "AIC_ISR", .offset = kIsr, .access = Access::ReadOnly, .read = &Aic::readIsr},
        {.name = "AIC_IPR", .offset = kIpr, .access = Access::ReadOnly, .read = &Aic::readIpr},
        {.name = "AIC_IMR", .offset = kImr, .access = Access::ReadOnly, .stored = &Aic::imr_},
        {.name = "AIC_CISR", .offset = kCisr, .access = Access::ReadOnly, .read = &Aic::readCisr},
        {.name = "AIC_IECR", .offset = kIecr, .access = Access::WriteOnly,
         .served = kModelledSources, .write = &Aic::enable},
        {.name = "AIC_IDCR", .offset = kIdcr, .access = Access::WriteOnly,
         .write = &Aic::disable},
        {.name = "AIC_ICCR", .offset = kIccr, .access = Access::WriteOnly,
         .write = &Aic::clearEdges},
        {.name = "AIC_ISCR", .offset = kIscr, .access = Access::WriteOnly,
         .served = kModelledSources, .write = &Aic::setEdges},
        {.name = "AIC_EOICR", .offset = kEoicr, .access = Access::WriteOnly,
         .write = &Aic::endOfInterrupt},
        {.name = "AIC_SPU", .offset = kSpu, .access = Access::ReadWrite, .stored = &Aic::spu_},
        {.name = "AIC_DCR", .offset = kDcr, .access = Access::ReadWrite, .served = kDcrKnownBits,
         .stored = &Aic::dcr_, .write = &Aic::writeDcr},
    };
    // clang-format on
    static constexpr RegisterTable<Aic> kTable{kRows};
    return kTable;
}

Reply Aic::read(std::uint32_t offset) {
    if (offset < kSourceRegistersEnd) {
        return readSourceRegister(offset);
    }
    return registers().read(*this, offset);
}

Reply Aic::write(std::uint32_t offset, std::uint32_t value) {
    if (offset < kSourceRegistersEnd) {
        return writeSourceRegister(offset, value);
    }
    return registers().write(*this, offset, value);
}

Reply Aic::readSourceRegister(std::uint32_t offset) {
    if (offset % 4 != 0) {
        return Reply::noRegister();
    }
    // Offset 0x08C gives 0x0C / 4 = 3, so it is AIC_SVR(3); 0x00C gives 3 as well, for AIC_SMR(3).
    const unsigned source = (offset % kSvr) / 4;
    return Reply::ok(offset < kSvr ? smr_[source] : svr_[source]);
}

Reply Aic::writeSourceRegister(std::uint32_t offset, std::uint32_t value) {
    if (offset % 4 != 0) {
        return Reply::noRegister();
    }
    const unsigned source = (offset % kSvr) / 4;
    // A vector takes any value and has no part in the choice of source, so nIRQ needs no update.
    if (offset >= kSvr) {
        svr_[source] = value;
        return Reply::ok();
    }
    if (const std::optional<Reply> refused = unmodelledBits("AIC_SMR", value, kSmrKnownBits)) {
        return *refused;
    }
    // The exclusive or leaves the bits that change: a write that alters only the priority keeps a
    // waiting edge.
    if (((smr_[source] ^ value) & kSmrSrctypeMask) != 0) {
        // A new type starts with no edge seen.
        edgesLatched_ &= ~bit(source);
    }
    smr_[source] = value;
    updateIrq();
    return Reply::ok();
}

void Aic::setSourceLevel(unsigned source, bool high) {
    if (source >= kSources) {
        return;
    }
    const std::uint32_t mask = bit(source);
    // Must run before levels_ is updated, since the old level tells a rising edge from a line that
    // was already high. The edge is latched even while the source is disabled, and waits for its
    // enable.
    if (high && (levels_ & mask) == 0 && edgeTriggered(source)) {
        edgesLatched_ |= mask;
    }
    levels_ = high ? (levels_ | mask) : (levels_ & ~mask);
    updateIrq();
}

std::uint32_t Aic::pending() const {
    std::uint32_t edge = 0;
    for (unsigned source = 0; source < kSources; ++source) {
        if (edgeTriggered(source)) {
            edge |= bit(source);
        }
    }
    // Edge-triggered sources count by their latch, the others by their line as it is now.
    return (levels_ & ~edge) | (edgesLatched_ & edge);
}

int Aic::currentLevel() const {
    return depth_ == 0 ? kNoLevel : stack_[depth_ - 1].priority;
}

std::optional<unsigned> Aic::sourceToEnter() const {
    const std::uint32_t candidates = pending() & imr_ & kIrqSources;
    std::optional<unsigned> best;
    for (unsigned source = 0; source < kSources; ++source) {
        if ((candidates & bit(source)) == 0) {
            continue;
        }
        // Strictly greater, so the lowest number wins among equals. With sources 1 and 11 both at
        // priority 4, source 1 is chosen; it enters over a level of 3 but not over one of 4.
        if (!best || priority(source) > priority(*best)) {
            best = source;
        }
    }
    if (best && static_cast<int>(priority(*best)) > currentLevel()) {
        return best;
    }
    return std::nullopt;
}

// GMSK holds back only the line: an AIC_IVR read still enters a source while it is set.
void Aic::updateIrq() { irq.set(!globallyMasked() && sourceToEnter().has_value()); }

std::uint32_t Aic::vectorOf(std::optional<unsigned> source) const {
    return source ? svr_[*source] : spu_;
}

// Pushes the level of the source entered (a spurious entry keeps the present level, so that
// its EOICR write pops nothing else) and clears an edge-triggered source.
std::optional<Reply> Aic::enter(std::optional<unsigned> source) {
    // Refused before anything changes, so the stack and the latched edges stay as they were.
    if (depth_ == kStackDepth) {
        return Reply::refused(
            "AIC_IVR read with the priority stack full (8 levels): every read of AIC_IVR needs "
            "its write of AIC_EOICR");
    }
    if (source) {
        stack_[depth_++] = Level{source, static_cast<int>(priority(*source))};
        if (edgeTriggered(*source)) {
            edgesLatched_ &= ~bit(*source);
        }
    } else {
        // The right side of the assignment is evaluated first, so currentLevel() still sees the
        // depth before the push.
        stack_[depth_++] = Level{std::nullopt, currentLevel()};
    }
    updateIrq();
    return std::nullopt;
}

Reply Aic::readIvr() {
    // Chosen once and kept: after enter the level is raised and the edge may be cleared, so asking
    // again would give another answer.
    const std::optional<unsigned> source = sourceToEnter();
    if ((dcr_ & kDcrProt) != 0) {
        // Protect mode: a read shows the vector, the write of IVR enters the interrupt.
        shownInProtectMode_ = source;
        return Reply::ok(vectorOf(source));
    }
    if (std::optional<Reply> refused = enter(source)) {
        return *refused;
    }
    return Reply::ok(vectorOf(source));
}

std::string Aic::ivrWriteRefused(std::uint32_t) const {
    if ((dcr_ & kDcrProt) == 0) {
        return "AIC_IVR written outside protect mode (AIC_DCR PROT clear): reading it entered "
               "the interrupt already";
    }
    // Only the outer optional is tested: a read that showed the spurious vector leaves it set with
    // no source inside, and the write is then accepted.
    if (!shownInProtectMode_) {
        return "AIC_IVR written in protect mode without a read of it first: the write "
               "acknowledges the interrupt that the read showed";
    }
    return {};
}

Reply Aic::writeIvr(std::uint32_t) {
    // Relies on ivrWriteRefused, the guard of this row, for a value to be there. The source that
    // the read showed is entered, even if a higher priority has become pending since.
    const std::optional<unsigned> source = *shownInProtectMode_;
    shownInProtectMode_.reset();
    if (std::optional<Reply> refused = enter(source)) {
        return *refused;
    }
    return Reply::ok();
}

Reply Aic::readIsr() {
    // Searches down past spurious entries, so a spurious entry nested in a handler still shows the
    // handler's source. With no source on the stack the result is 0.
    for (unsigned level = depth_; level > 0; --level) {
        if (stack_[level - 1].source) {
            return Reply::ok(*stack_[level - 1].source);
        }
    }
    return Reply::ok(0);
}

Reply Aic::readIpr() { return Reply::ok(pending()); }

Reply Aic::readCisr() { return Reply::ok(irq.high() ? kCisrNirq : 0); }

Reply Aic::enable(std::uint32_t value) {
    imr_ |= value;
    updateIrq();
    return Reply::ok();
}

Reply Aic::disable(std::uint32_t value) {
    imr_ &= ~value;
    updateIrq();
    return Reply::ok();
}

Reply Aic::clearEdges(std::uint32_t value) {
    // Has no effect on a level-sensitive source, which stays pending until its line falls.
    edgesLatched_ &= ~value;
    updateIrq();
    return Reply::ok();
}

Reply Aic::setEdges(std::uint32_t value) {
    // A level-sensitive source follows its line: only an edge-triggered one takes the set.
    for (unsigned source = 0; source < kSources; ++source) {
        if ((value & bit(source)) != 0 && edgeTriggered(source)) {
            edgesLatched_ |= bit(source);
        }
    }
    updateIrq();
    return Reply::ok();
}

Reply Aic::endOfInterrupt(std::uint32_t) {
    // A write with nothing on the stack is accepted and pops nothing. After a pop, updateIrq may
    // raise nIRQ at once for a source that the level held back.
    if (depth_ > 0) {
        --depth_;
    }
    updateIrq();
    return Reply::ok();
}

Reply Aic::writeDcr(std::uint32_t value) {
    dcr_ = value;
    // Any write of AIC_DCR forgets the vector shown, so protect mode needs a new read of AIC_IVR
    // before the next write of it.
    shownInProtectMode_.reset();
    updateIrq();
    return Reply::ok();
}

}  // namespace sim::emu
