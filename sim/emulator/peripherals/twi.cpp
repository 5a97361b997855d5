/*
 * Models a two-wire transfer as a queue of steps timed in cycles of MCK. Register writes queue
 * steps, startNextStep() gives the front one its end time, and update() later finishes those whose
 * end has passed, so time moves on lazily at register accesses, peeks and nextEvent(). Finishing a
 * step exchanges the byte with the bus, sets the status flags, draws the wires and may queue what
 * follows. The interrupt line is derived afresh from the flags and the mask. A fault found between
 * accesses waits in pendingFault_ until somebody takes it.
 */
#include "emulator/peripherals/twi.h"

#include <algorithm>

#include "emulator/core/memory_map.h"
#include "emulator/core/text.h"

namespace sim::emu {

namespace {

constexpr std::uint32_t kCrKnownBits =
    Twi::kCrStart | Twi::kCrStop | Twi::kCrMsen | Twi::kCrMsdis | Twi::kCrSvdis | Twi::kCrSwrst;
constexpr std::uint32_t kMmrKnownBits =
    (0x3U << Twi::kMmrIadrszLow) | Twi::kMmrMread | (0x7FU << Twi::kMmrDadrLow);
// Bits 18:0: CLDIV in 7:0, CHDIV in 15:8 and CKDIV in 18:16.
constexpr std::uint32_t kCwgrKnownBits = 0x7'FFFF;
constexpr std::uint64_t kByteWithAcknowledgePeriods = 9;
constexpr std::uint64_t kConditionPeriods = 1;  // START, repeated START or STOP
// Serves both as bit 0 of the address byte on the wire and as the mark of a reading Address step
// in Step::byte.
constexpr std::uint8_t kReadFlag = 1;

// The 7-bit address moves up one place to make room for the direction: 0x50 becomes 0xA0 for a
// write and 0xA1 for a read.
std::uint8_t addressByte(std::uint8_t address, bool read) {
    return static_cast<std::uint8_t>((address << 1) | (read ? kReadFlag : 0));
}

}  // namespace

Twi::Twi(VirtualClock& clock, const Pmc& pmc, const Pio& pioA, I2cBus& bus, bool trace)
    : clock_(clock), pmc_(pmc), pioA_(pioA), bus_(bus), trace_(trace), waveform_(clock) {
    reset();
}

void Twi::reset() {
    // The bus has to be let go before the flags below are cleared, since they tell which way the
    // transfer is given up. A frame already cut was recorded and released by busCleared(), so
    // neither branch takes it again.
    if (stopHeldBack_ && !txcomp_ && !frameCut_) {
        giveUpHeldFrame();
    } else if (!txcomp_ && !frameCut_) {
        // A reset in the middle of a transfer leaves the slave to see the bus released.
        bus_.stop();
        waveform_.release(clock_.now());
    }
    masterEnabled_ = false;
    registers().reset(*this);
    txcomp_ = true;
    txrdy_ = true;
    rxrdy_ = false;
    nack_ = false;
    stopRequested_ = false;
    holding_ = false;
    lastByteHadStop_ = false;
    stalled_ = false;
    frameCut_ = false;
    stopHeldBack_ = false;
    pendingFault_.clear();
    steps_.clear();
    current_.reset();
    driveLine();
}

// Each half of the period is its divider shifted left by CKDIV, plus 4 cycles. CLDIV 30 and CHDIV
// 20 with CKDIV 1 give 64 + 44 = 108 cycles. The added 4s keep the result at 8 or more, so it can
// be divided by even when TWI_CWGR is 0.
std::uint64_t Twi::sclPeriodCycles() const {
    const unsigned ckdiv = field(cwgr_, kCwgrCkdivLow, 3);
    const std::uint64_t low = (std::uint64_t{field(cwgr_, kCwgrCldivLow, 8)} << ckdiv) + 4;
    const std::uint64_t high = (std::uint64_t{field(cwgr_, kCwgrChdivLow, 8)} << ckdiv) + 4;
    return low + high;
}

TwiWaveform::Period Twi::sclPeriod() const {
    const unsigned ckdiv = field(cwgr_, kCwgrCkdivLow, 3);
    return {.low = (std::uint64_t{field(cwgr_, kCwgrCldivLow, 8)} << ckdiv) + 4,
            .high = (std::uint64_t{field(cwgr_, kCwgrChdivLow, 8)} << ckdiv) + 4};
}

std::string Twi::timingFault() const {
    const unsigned ckdiv = field(cwgr_, kCwgrCkdivLow, 3);
    struct Half {
        const char* name;
        const char* divider;
        unsigned low;
        std::uint64_t minimumNs;
    };
    for (const Half& half : {Half{"low", "CLDIV", kCwgrCldivLow, kSclLowMinNs},
                             Half{"high", "CHDIV", kCwgrChdivLow, kSclHighMinNs}}) {
        const std::uint32_t divider = field(cwgr_, half.low, 8);
        const std::uint64_t cycles = (std::uint64_t{divider} << ckdiv) + 4;
        const std::uint64_t ticks = cycles * clock_.ticksPerMck();
        // Cross-multiplied, so that no rounding blurs the limit. With MCK at 48 MHz, 62 low cycles
        // last about 1292 ns and fail, while 63 last 1312.5 ns and pass.
        if (ticks * 1'000'000'000 < half.minimumNs * VirtualClock::kTicksPerSecond) {
            return "SCL " + std::string(half.name) + " time of " + std::to_string(cycles) +
                   " cycles of MCK " + std::to_string(clock_.mckHz()) + " Hz (" + half.divider +
                   " " + std::to_string(divider) + ", CKDIV " + std::to_string(ckdiv) + ") is " +
                   std::to_string(VirtualClock::toNanoseconds(ticks)) +
                   " ns, below the fast-mode minimum of " + std::to_string(half.minimumNs) +
                   " ns (TWI_CWGR " + hex32(cwgr_) + ")";
        }
    }
    // Both halves can be long enough and their sum still too short: at 48 MHz, 63 low and 29 high
    // cycles pass above, but 92 cycles make about 521 kHz.
    const std::uint64_t scl = clock_.mckHz() / sclPeriodCycles();
    if (scl > kFastestSclHz) {
        return "SCL frequency of " + std::to_string(scl) +
               " Hz is above the chip's 400 kHz (TWI_CWGR " + hex32(cwgr_) + ")";
    }
    return {};
}

// Gives the first reason why a transfer cannot start, or an empty string. Both ways to start ask
// it before begin() changes any state, so a refused start leaves the controller as it was.
std::string Twi::startFault() const {
    if (!masterEnabled_) {
        return "a TWI transfer starts with the master disabled (MSEN)";
    }
    for (unsigned pin : {kPinTwd, kPinTwck}) {
        if (std::string why = pioA_.checkPin(pin, true); !why.empty()) {
            return "a TWI transfer starts but " + why;
        }
    }
    if (std::string why = timingFault(); !why.empty()) {
        return "a TWI transfer starts but its " + why;
    }
    if (frameCut_) {
        return "a TWI transfer starts after the bus was cleared under the last one: reset the "
               "controller first (SWRST)";
    }
    if (rxrdy_) {
        return "a TWI transfer starts with an unread byte in TWI_RHR (STOP set too late?)";
    }
    return {};
}

// Finishes every step that is due by now, in order. The next step is timed from the end of the one
// before and not from the present, so a late call yields the same times on the bus as frequent
// ones.
void Twi::update() {
    const std::uint64_t mck = clock_.mckCycles();
    while (current_ && mck >= currentEndsMck_) {
        const Step step = *current_;
        // current_ has to be empty before finishStep(), because startNextStep() does nothing while
        // a step is under way; hence also the copy of the step.
        current_.reset();
        finishStep(step, currentEndsMck_);
    }
    driveLine();
}

// The line follows a level: it drops as soon as no enabled status bit is left, so whatever changes
// the flags or the mask has to be followed by this call.
void Twi::driveLine() { interrupt.set((status() & imr_) != 0); }

// Starts the queue at the present moment when the controller stands idle; otherwise the step waits
// for finishStep() to reach it.
void Twi::schedule(Step step) {
    steps_.push_back(step);
    if (!current_) {
        startNextStep(clock_.mckCycles());
    }
}

void Twi::startNextStep(std::uint64_t atMck) {
    if (current_ || steps_.empty()) {
        return;
    }
    const Step step = steps_.front();
    steps_.pop_front();
    std::uint64_t periods = kByteWithAcknowledgePeriods;
    // An address costs 10 periods, one for the START and nine for the byte; other bytes cost 9 and
    // a STOP 1.
    if (step.kind == StepKind::Address) {
        periods += kConditionPeriods;
    } else if (step.kind == StepKind::Stop) {
        periods = kConditionPeriods;
    }
    if (step.kind == StepKind::Address) {
        // A START waits while a slave still holds SCL low, as for any master on the bus.
        atMck = std::max(atMck, sclHeldUntilMck_);
    }
    current_ = step;
    currentBeganMck_ = atMck;
    currentStretchMck_ = 0;
    if (step.kind == StepKind::Address && bus_.sdaHeldLow()) {
        // No START while SDA is low: the controller waits for a bus that does not come free.
        stalled_ = true;
        // An end that never comes keeps update() from finishing the step. Clearing the bus or a
        // reset removes it.
        currentEndsMck_ = ~std::uint64_t{0};
        return;
    }
    std::uint64_t stretch = 0;
    if (step.kind != StepKind::Stop) {
        const std::uint64_t ns = bus_.stretchNs();
        // Rounded up to whole cycles, so the stretch is never shorter than the slave asked: 100 ns
        // at 48 MHz is 4.8 cycles and becomes 5.
        stretch = (ns * clock_.mckHz() + 999'999'999) / 1'000'000'000;
    }
    currentStretchMck_ = stretch;
    currentEndsMck_ = atMck + periods * sclPeriodCycles() + stretch;
    if (stretch > 0) {
        // The slave holds SCL through the first low phase of the byte and its stretch.
        const std::uint64_t byteAt =
            atMck + (step.kind == StepKind::Address ? sclPeriodCycles() : 0);
        sclHeldUntilMck_ = byteAt + sclPeriod().low + stretch;
        waveform_.slaveStretches(byteAt, sclHeldUntilMck_);
    }
}

// Must run before the next step starts, as it takes the beginning and the stretch of the finished
// step from currentBeganMck_ and currentStretchMck_.
void Twi::drawStep(const Step& step, std::uint64_t atMck, bool acknowledged, std::uint8_t byte) {
    const TwiWaveform::Period period = sclPeriod();
    std::uint64_t began = currentBeganMck_;
    bool stops = !acknowledged;  // the controller ends an unacknowledged transfer with a STOP
    switch (step.kind) {
    case StepKind::Address:
        waveform_.start(began, period);
        // The START fills the first period, so the address byte is drawn one period later.
        began += period.cycles();
        [[fallthrough]];
    case StepKind::InternalAddress:
    case StepKind::SendByte:
        waveform_.byte(began, period, currentStretchMck_, byte, true, acknowledged);
        break;
    case StepKind::ReceiveByte:
        // The master acknowledges every byte but the one during which STOP was set.
        waveform_.byte(began, period, currentStretchMck_, byte, false, acknowledged);
        // Here a missing acknowledge is the master's own and marks the last byte; the STOP comes
        // as a step of its own and is drawn then.
        stops = false;
        break;
    case StepKind::Stop:
        waveform_.stop(began, period);
        stops = false;
        break;
    }
    if (stops) {
        waveform_.stop(atMck, period);
    }
    if (bus_.sdaHeldLow()) {
        // The slave's hold is drawn from the end of what the controller drew, which is one period
        // later if a STOP was added.
        waveform_.slaveHoldsSda(stops ? atMck + period.cycles() : atMck);
    }
}

// A running step is drawn when it finishes, so the drawing is settled up to its beginning. A
// stalled START draws nothing, and the present moment holds instead.
std::uint64_t Twi::drawnBefore() const {
    if (current_ && !stalled_) {
        return clock_.timeOfMckCycle(currentBeganMck_);
    }
    return clock_.now();
}

void Twi::finishStep(const Step& step, std::uint64_t atMck) {
    // Brings the bus to the time at which the step ended, which may lie well before the access
    // that led here.
    bus_.advanceTo(VirtualClock::toNanoseconds(clock_.timeOfMckCycle(atMck)));
    switch (step.kind) {
    case StepKind::Address: {
        const bool read = (step.byte & kReadFlag) != 0;
        const bool ack = bus_.start(transfer_.address, read);
        // Records the address's acknowledge alone: a data byte refused later sets nack_, yet the
        // transfer still counts as acknowledged. A read with an internal address comes here twice,
        // and the second answer stays.
        transfer_.acknowledged = ack;
        if (!ack) {
            nack_ = true;
            // The steps still queued belong to the refused transfer and must not run after its
            // end.
            steps_.clear();
            bus_.stop();
            drawStep(step, atMck, false, addressByte(transfer_.address, read));
            endTransfer();
            return;
        }
        drawStep(step, atMck, true, addressByte(transfer_.address, read));
        break;
    }
    case StepKind::InternalAddress:
    case StepKind::SendByte:
        transfer_.written.push_back(step.byte);
        if (!bus_.write(step.byte)) {
            // Not acknowledged: the controller ends the transfer with a STOP of its own.
            nack_ = true;
            steps_.clear();
            bus_.stop();
            drawStep(step, atMck, false, step.byte);
            endTransfer();
            return;
        }
        drawStep(step, atMck, true, step.byte);
        if (step.kind == StepKind::SendByte) {
            txrdy_ = true;
            // Without STOP nothing is queued here: the controller keeps the bus until transmit()
            // or command() schedules the next step.
            if (steps_.empty() && stopRequested_) {
                steps_.push_back(Step{StepKind::Stop, 0});
            }
        }
        break;
    case StepKind::ReceiveByte: {
        const std::uint8_t byte = bus_.read();
        transfer_.read.push_back(byte);
        lastByteHadStop_ = stopRequested_;
        drawStep(step, atMck, !stopRequested_, byte);
        // RHR is still unread, so the new byte waits in held_ and no step follows. The transfer
        // stands still until receive() makes room.
        if (rxrdy_) {
            holding_ = true;
            held_ = byte;
            return;
        }
        rhr_ = byte;
        rxrdy_ = true;
        // A byte that ends without STOP set is followed by another one, so a read of n bytes needs
        // STOP before byte n ends.
        steps_.push_back(Step{stopRequested_ ? StepKind::Stop : StepKind::ReceiveByte, 0});
        break;
    }
    case StepKind::Stop:
        bus_.stop();
        drawStep(step, atMck, true, 0);
        // This happens when STOP was set while a byte waited in held_: that byte had already been
        // acknowledged. MREAD still describes this transfer, as settings are refused while TXCOMP
        // is clear.
        if ((mmr_ & kMmrMread) != 0 && !lastByteHadStop_ && pendingFault_.empty()) {
            pendingFault_ =
                "the TWI read's last byte came in before STOP was set: set STOP in TWI_CR "
                "before the last byte (START with STOP for a one-byte read)";
        }
        endTransfer();
        return;
    }
    startNextStep(atMck);
}

// RXRDY is left alone, since the last byte of a read may still wait in RHR after TXCOMP is set.
void Twi::endTransfer() {
    txcomp_ = true;
    txrdy_ = true;
    stopRequested_ = false;
    recordTransfer();
}

void Twi::recordTransfer() {
    ++transferCount_;
    ++totals_.transfers;
    ++(transfer_.acknowledged ? totals_.acknowledged : totals_.notAcknowledged);
    totals_.bytesWritten += transfer_.written.size();
    totals_.bytesRead += transfer_.read.size();
    if (observer_) {
        observer_(transfer_);
    }
    if (trace_) {
        transfers_.push_back(transfer_);
    }
}

// Fills the queue but starts nothing: the caller may still add the first data byte and then has to
// start the first step.
void Twi::begin(std::uint64_t at) {
    transfer_ = I2cTransfer{};
    transfer_.at = at;
    transfer_.address = static_cast<std::uint8_t>(field(mmr_, kMmrDadrLow, 7));
    txcomp_ = false;
    txrdy_ = false;
    nack_ = false;
    const bool read = (mmr_ & kMmrMread) != 0;
    const unsigned internalBytes = field(mmr_, kMmrIadrszLow, 2);
    // A read with an internal address first addresses the slave for writing. With IADRSZ 2 and
    // IADR 0x1234 the steps are address for write, 0x12, 0x34, address for read, receive; with
    // IADRSZ 0 just the last two.
    if (!read || internalBytes > 0) {
        steps_.push_back(Step{StepKind::Address, 0});
    }
    for (unsigned n = internalBytes; n > 0; --n) {
        steps_.push_back(
            Step{StepKind::InternalAddress, static_cast<std::uint8_t>(iadr_ >> (8 * (n - 1)))});
    }
    if (read) {
        steps_.push_back(Step{StepKind::Address, kReadFlag});
        steps_.push_back(Step{StepKind::ReceiveByte, 0});
    }
}

const RegisterTable<Twi>& Twi::registers() {
    // The settings' refusals of unserved bits leave the name to the fault report's offset.
    // clang-format off
    static constexpr Register<Twi> kRows[] = {
        {.name = "TWI_CR", .offset = kCr, .access = Access::WriteOnly, .served = kCrKnownBits,
         .write = &Twi::command},
        {.name = "TWI_MMR", .offset = kMmr, .access = Access::ReadWrite, .served = kMmrKnownBits,
         .stored = &Twi::mmr_, .guard = &Twi::settingRefused, .namedInRefusal = false},
        {.name = "TWI_IADR", .offset = kIadr, .access = Access::ReadWrite, .served = kIadrMask,
         .stored = &Twi::iadr_, .guard = &Twi::settingRefused, .namedInRefusal = false},
        {.name = "TWI_CWGR", .offset = kCwgr, .access = Access::ReadWrite,
         .served = kCwgrKnownBits, .stored = &Twi::cwgr_, .guard = &Twi::settingRefused,
         .namedInRefusal = false},
        {.name = "TWI_SR", .offset = kSr, .access = Access::ReadOnly, .read = &Twi::readSr,
         .peek = &Twi::peekSr},
        {.name = "TWI_IER", .offset = kIer, .access = Access::WriteOnly, .served = kSrModelled,
         .write = &Twi::enableInterrupts},
        {.name = "TWI_IDR", .offset = kIdr, .access = Access::WriteOnly,
         .write = &Twi::disableInterrupts},
        {.name = "TWI_IMR", .offset = kImr, .access = Access::ReadOnly, .stored = &Twi::imr_},
        {.name = "TWI_RHR", .offset = kRhr, .access = Access::ReadOnly, .read = &Twi::receive},
        {.name = "TWI_THR", .offset = kThr, .access = Access::WriteOnly, .write = &Twi::transmit},
    };
    // clang-format on
    static constexpr RegisterTable<Twi> kTable{kRows};
    return kTable;
}

// The order matters: update() first brings the flags to the present, so that the access sees them
// as they are now, and it may also find the fault reported next. The access that reports a fault
// is not carried out itself.
std::optional<Reply> Twi::accessFault() {
    if (!pmc_.peripheralClockEnabled(kPeripheralIdTwi)) {
        return Reply::refused(
            "the TWI is used while its peripheral clock is off (PMC_PCER bit 11)");
    }
    update();
    if (!pendingFault_.empty()) {
        return Reply::refused(takeFault());
    }
    return std::nullopt;
}

Reply Twi::read(std::uint32_t offset) {
    if (std::optional<Reply> refused = accessFault()) {
        return *refused;
    }
    Reply reply = registers().read(*this, offset);
    // Reading can change the flags too: RHR clears RXRDY and SR clears NACK.
    driveLine();
    return reply;
}

Reply Twi::write(std::uint32_t offset, std::uint32_t value) {
    if (std::optional<Reply> refused = accessFault()) {
        return *refused;
    }
    Reply reply = registers().write(*this, offset, value);
    driveLine();
    return reply;
}

Reply Twi::enableInterrupts(std::uint32_t value) {
    imr_ |= value;
    return Reply::ok();
}

// Disabling takes any bit: an interrupt that the model never raises is off already.
Reply Twi::disableInterrupts(std::uint32_t value) {
    imr_ &= ~value;
    return Reply::ok();
}

std::optional<std::uint32_t> Twi::peekStatus(std::uint32_t offset) {
    return registers().peek(*this, offset);
}

std::string Twi::settingRefused(std::uint32_t) const {
    // Tests TXCOMP and not transferUnderWay(): after the bus was cleared, the settings stay locked
    // until a reset.
    if (!txcomp_) {
        const std::string waiting = waitsForFirmware();
        return "a TWI setting is changed during a transfer" +
               (waiting.empty() ? std::string() : " (" + waiting + ")");
    }
    return {};
}

Reply Twi::readSr() {
    // The value is taken before NACK is cleared, so a refused byte shows in exactly one read of
    // TWI_SR.
    const std::uint32_t sr = status();
    nack_ = false;
    return Reply::statusValue(sr, sr);
}

Reply Twi::command(std::uint32_t value) {
    // The reset comes before the other bits are looked at, so SWRST together with MSEN leaves the
    // master enabled. A transfer under way blocks it unless its STOP was held back by the slave.
    if ((value & kCrSwrst) != 0) {
        if (transferUnderWay() && !stopHeldBack_) {
            return Reply::refused(
                "SWRST while a TWI transfer is under way (TXCOMP clear) cuts the bus mid-frame: "
                "reset the controller only when TXCOMP is set or after clearing the bus" +
                (waitsForFirmware().empty() ? std::string() : " (" + waitsForFirmware() + ")"));
        }
        reset();
    }
    if ((value & kCrMsdis) != 0 && transferUnderWay()) {
        return Reply::refused("MSDIS while a TWI transfer is under way (TXCOMP clear)");
    }
    if ((value & kCrMsdis) != 0) {
        masterEnabled_ = false;
    } else if ((value & kCrMsen) != 0) {
        masterEnabled_ = true;
    }
    if ((value & kCrStart) != 0) {
        if (!txcomp_) {
            return Reply::refused("START is set during a transfer");
        }
        if ((mmr_ & kMmrMread) == 0) {
            return Reply::refused(
                "START in write mode: a master write starts with the first byte written to "
                "TWI_THR");
        }
        if (std::string why = startFault(); !why.empty()) {
            return Reply::refused(why);
        }
        begin(clock_.now());
        // With STOP in the same write, the first byte already ends with stopRequested_ set, which
        // makes a one-byte read.
        stopRequested_ = (value & kCrStop) != 0;
        startNextStep(clock_.mckCycles());
        return Reply::ok();
    }
    if ((value & kCrStop) != 0 && !txcomp_) {
        stopRequested_ = true;
        const bool writing = (mmr_ & kMmrMread) == 0;
        // A write that has run dry has no step left whose end would queue the STOP, so it is
        // scheduled here. In the other cases the flag is enough: finishStep() or receive() acts on
        // it.
        if (writing && !current_ && steps_.empty()) {
            schedule(Step{StepKind::Stop, 0});
        }
    }
    return Reply::ok();
}

Reply Twi::transmit(std::uint32_t value) {
    if ((value & ~0xFFU) != 0) {
        return Reply::refused("TWI_THR holds a byte in bits 7:0 only");
    }
    if ((mmr_ & kMmrMread) != 0) {
        return Reply::refused("TWI_THR written in read mode (TWI_MMR MREAD set)");
    }
    const auto byte = static_cast<std::uint8_t>(value);
    if (txcomp_) {
        if (std::string why = startFault(); !why.empty()) {
            return Reply::refused(why);
        }
        begin(clock_.now());
        stopRequested_ = false;
        // The byte goes behind the address steps that begin() queued, and schedule() then starts
        // the first of these.
        schedule(Step{StepKind::SendByte, byte});
        return Reply::ok();
    }
    if (!txrdy_) {
        return Reply::refused("TWI_THR written while TXRDY is clear: the byte would be lost");
    }
    // The STOP may already be queued or running, and a byte added now would come after it.
    if (stopRequested_) {
        return Reply::refused("TWI_THR written after STOP was set");
    }
    txrdy_ = false;
    schedule(Step{StepKind::SendByte, byte});
    return Reply::ok();
}

Reply Twi::receive() {
    if (!rxrdy_) {
        return Reply::refused("TWI_RHR read while RXRDY is clear");
    }
    const std::uint8_t byte = rhr_;
    rxrdy_ = false;
    // The held byte moves up and RXRDY is set again, so a second read of RHR gets it at once. The
    // bus goes on from the present moment, not from the end of that byte.
    if (holding_) {
        holding_ = false;
        rhr_ = held_;
        rxrdy_ = true;
        schedule(Step{stopRequested_ ? StepKind::Stop : StepKind::ReceiveByte, 0});
    }
    return Reply::ok(byte);
}

std::uint32_t Twi::status() const {
    std::uint32_t sr = 0;
    if (txcomp_) {
        sr |= kSrTxcomp;
    }
    if (rxrdy_) {
        sr |= kSrRxrdy;
    }
    if (txrdy_) {
        sr |= kSrTxrdy;
    }
    if (nack_) {
        sr |= kSrNack;
    }
    return sr;
}

std::string Twi::waitsForFirmware() const {
    // With the transfer over, cut or stalled by the bus, nothing the firmware writes or reads as
    // data would move it on.
    if (txcomp_ || frameCut_ || stalled_) {
        return {};
    }
    if ((mmr_ & kMmrMread) == 0) {
        if (!current_ && steps_.empty() && txrdy_ && !stopRequested_) {
            return "the write's last byte went out and STOP is not set: the controller holds "
                   "the bus until the next byte or STOP, TXCOMP cannot come";
        }
        return {};
    }
    if (holding_) {
        return stopRequested_ ? "the read's last byte waits behind an unread TWI_RHR: TXCOMP "
                                "cannot come before RHR is read"
                              : "the read goes on while STOP is not set: set STOP before the "
                                "last byte (START with STOP for a one-byte read)";
    }
    return {};
}

void Twi::pinsTaken() { waveform_.release(clock_.now()); }

void Twi::busCleared() {
    if (!txcomp_ && !frameCut_) {
        // The transfer is recorded here, but TXCOMP stays clear: the controller does not know that
        // its frame is over until it is reset.
        transfer_.cut = true;
        ++totals_.cut;
        recordTransfer();
        frameCut_ = true;
        stalled_ = false;
        steps_.clear();
        current_.reset();
        driveLine();
    }
}

void Twi::stopHeldBack() {
    // Ends nothing yet: the flag lets command() accept SWRST, and reset() then gives the frame up.
    if (transferUnderWay()) {
        stopHeldBack_ = true;
    }
}

void Twi::giveUpHeldFrame() {
    const std::uint64_t mck = clock_.mckCycles();
    // Read while current_ still holds the step, which reset() drops afterwards. A slave drives SDA
    // for data while it sends, so other steps do not leave it within a byte of its own.
    const bool slaveSends =
        current_ && current_->kind == StepKind::ReceiveByte && currentBeganMck_ <= mck;
    transfer_.cut = true;
    ++totals_.cut;
    recordTransfer();
    waveform_.release(clock_.now());
    bus_.stop();
    if (slaveSends) {
        bus_.leftInByte();
        waveform_.slaveHoldsSda(mck);
    }
}

std::string Twi::takeFault() {
    update();
    std::string fault = std::move(pendingFault_);
    // A moved-from string has no guaranteed content, and an empty one is what means no fault.
    pendingFault_.clear();
    return fault;
}

// Unlike readSr(), this keeps NACK, so a peek does not take the flag away from the firmware. With
// the clock off there is no status to give.
std::optional<std::uint32_t> Twi::peekSr() {
    if (!pmc_.peripheralClockEnabled(kPeripheralIdTwi)) {
        return std::nullopt;
    }
    update();
    return status();
}

std::optional<std::uint64_t> Twi::nextEvent() {
    update();
    // No event comes by itself when the controller is idle, waits for the firmware or is stalled.
    // The stalled step's end is a marker and must not be converted to a time.
    if (!current_ || stalled_) {
        return std::nullopt;
    }
    return clock_.timeOfMckCycle(currentEndsMck_);
}

}  // namespace sim::emu
